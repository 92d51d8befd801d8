-- The GUI script of the editor: the editor's script component requires it
-- in the synth controller's Lua state (both scripts share one `callbacks`
-- table and one set of globals). It draws the title bar, hosts the rack
-- container in a viewport below it, toggles the module browser from the
-- title bar's button (and opens it on a click on an empty place of a rack),
-- undoes and redoes edits from two more buttons and, on every timer tick,
-- lets the GUI side of the controller fetch the synth's messages and
-- parameter changes.
local platform = require 'platform'
local appInfo = require 'app_info'

return platform.guardModule('app', function()
  local M = {}

  -- Engine request that shows the module browser when hidden, hides it when
  -- showing.
  local kToggleModuleBrowser = 2200

  M.width = appInfo.defaultViewWidth
  M.height = appInfo.defaultViewHeight
  M.titleBarHeight = 40
  -- The title bar's button that toggles the module browser.
  M.browserButton = { x = M.width - 132, y = 8, w = 120, h = 24, label = 'Modules' }
  -- Undo and redo of the last edits.
  M.undoButton = { x = M.width - 292, y = 8, w = 72, h = 24, label = 'Undo' }
  M.redoButton = { x = M.width - 212, y = 8, w = 72, h = 24, label = 'Redo' }
  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = 134

  -- Colours as 0xRRGGBBAA.
  M.colours = {
    titleTop = 0x2A3441FF,
    titleBottom = 0x1B222BFF,
    titleLine = 0x4F8CB8FF,
    productName = 0xE8EEF4FF,
    vendorName = 0x8FA3B6FF,
    button = 0x33414FFF,
    buttonText = 0xE8EEF4FF,
    rackArea = 0x14181DFF,
  }

  -- What the GUI has seen, for the title bar and for tests.
  M.timerTicks = 0
  M.browserToggles = 0
  M.rackClicks = 0
  M.messagesReceived = 0
  M.lastMessage = nil
  M.parameters = {}
  M.parameterChanges = 0
  M.rackViewport = nil
  M.historySteps = 0

  local function font(file, height)
    local path = platform.dataPath('Fonts') .. '/' .. file
    local ok, made = pcall(platformGUI.createFont, path, 0, height)
    if ok then return made end
    return platformGUI.createFont(1, 0, height)
  end
  M.titleFont = font('Roboto-Droid-Medium.ttf', 20)
  M.smallFont = font('Roboto-Droid-Regular.ttf', 13)

  local function unpackColour(c)
    local r = math.floor(c / 0x1000000) % 256
    local g = math.floor(c / 0x10000) % 256
    local b = math.floor(c / 0x100) % 256
    local a = c % 256
    return r, g, b, a
  end

  local function inside(rect, x, y)
    return x >= rect.x and x < rect.x + rect.w and y >= rect.y and y < rect.y + rect.h
  end

  -- The display list of the whole editor.
  function M.displayList()
    local c = M.colours
    local list = {}
    local n = 0
    -- Values may be nil (optional ones), so the stream keeps its own count.
    local function add(...)
      local count = select('#', ...)
      local values = { ... }
      for i = 1, count do list[n + i] = values[i] end
      n = n + count
    end
    -- The rack area (the rack container covers it once racks exist).
    add(1250, 0, M.titleBarHeight, M.width, M.height - M.titleBarHeight, c.rackArea)
    -- Title bar: a vertical gradient, a rule below it, the names.
    local r1, g1, b1, a1 = unpackColour(c.titleTop)
    local r2, g2, b2, a2 = unpackColour(c.titleBottom)
    add(251, 0, 0, M.width, M.titleBarHeight, r1, g1, b1, a1, r2, g2, b2, a2, nil, nil, nil, nil)
    add(1250, 0, M.titleBarHeight - 2, M.width, 2, c.titleLine)
    add(1405, 16, 0, 300, M.titleBarHeight - 2, appInfo.productName, c.productName, M.titleFont,
      'left')
    add(1405, 170, 1, 300, M.titleBarHeight - 2, appInfo.vendorName, c.vendorName, M.smallFont,
      'left')
    -- The module browser button. The browser also closes itself (its close
    -- button, a chosen module), so the button shows no state of its own.
    for _, b in ipairs({ M.undoButton, M.redoButton, M.browserButton }) do
      add(1260, b.x, b.y, b.w, b.h, c.button, 4)
      add(1405, b.x, b.y, b.w, b.h, b.label, c.buttonText, M.smallFont, 'center')
    end
    list.n = n
    return list
  end

  -- Shows the module browser over the racks when it is hidden, hides it
  -- when it shows (the engine knows which).
  function M.toggleModuleBrowser()
    synth.specialRequest(kToggleModuleBrowser)
    M.browserToggles = M.browserToggles + 1
  end

  -- Undo and redo replace the running patch by a snapshot: like a patch
  -- load they run in the engine's safe context, with audio held. Steps
  -- asked for meanwhile run in order.
  M.pendingHistory = {}
  function M.requestHistoryStep(kind)
    M.pendingHistory[#M.pendingHistory + 1] = kind
    synth.setDSPAtomicSlot(kSafeRequestSlot, 1)
  end

  function M.runHistorySteps()
    local steps = M.pendingHistory
    M.pendingHistory = {}
    local manager = quorvaneSynth and quorvaneSynth.undoRedoManager
    if not manager then return end
    for _, kind in ipairs(steps) do
      if kind == 'undo' and manager:HasUndoItems() then
        manager:Undo()
      elseif kind == 'redo' and manager:HasRedoItems() then
        manager:Redo()
      end
      M.historySteps = M.historySteps + 1
    end
  end

  -- The rack container: a viewport below the title bar, given to the engine,
  -- which places the running document's rack system in it. Without the
  -- viewport class (no rack editor in this build) the area stays empty.
  function M.createRackContainer()
    if not (platformGUI.Viewport and quorvaneSynth and quorvaneSynth.setRackContainerComponent) then
      return nil
    end
    local viewport = platformGUI.Viewport()
    viewport:SetParentUnsafe(platformGUI.getMainComponentRef())
    viewport:SetBounds(0, M.titleBarHeight, M.width, M.height - M.titleBarHeight)
    viewport:SetScrollBarsShown(true, true)
    viewport:SetVisible(true)
    quorvaneSynth.setRackContainerComponent(viewport)
    M.rackViewport = viewport
    return viewport
  end

  -- Messages from the synth side ("<kind>\n<payload>"), by kind.
  M.messageHandlers = {}
  local function remember(kind)
    return function(payload)
      M.messagesReceived = M.messagesReceived + 1
      M.lastMessage = { kind = kind, payload = payload }
    end
  end
  M.messageHandlers['pong'] = remember('pong')
  M.messageHandlers['patch'] = remember('patch')
  M.messageHandlers['patchLoaded'] = remember('patchLoaded')

  callbacks = callbacks or {}

  -- The synth controller script's safe work first (a pending patch load),
  -- then the history steps. The synth script's function is kept once, so
  -- reopening the editor does not chain this one behind itself.
  callbacks.synthSafe = callbacks.synthSafe or callbacks.safe
  function callbacks.safe()
    if callbacks.synthSafe then callbacks.synthSafe() end
    M.runHistorySteps()
  end

  -- One function takes the messages of both directions: the GUI's kinds
  -- here, everything else goes on to the synth controller script's.
  local synthDispatch = callbacks.dispatchGUIMessage
  function callbacks.dispatchGUIMessage(message)
    local kind, payload = message:match('^([^\n]*)\n?(.*)$')
    local handler = M.messageHandlers[kind]
    if handler then return handler(payload) end
    if synthDispatch then return synthDispatch(message) end
  end

  function callbacks.onPaint()
    return M.displayList()
  end

  function callbacks.onMouseDown(x, y, button)
    if button ~= 1 then return end
    if inside(M.browserButton, x, y) then
      M.toggleModuleBrowser()
    elseif inside(M.undoButton, x, y) then
      M.requestHistoryStep('undo')
    elseif inside(M.redoButton, x, y) then
      M.requestHistoryStep('redo')
    end
  end

  -- A click on an empty place of a rack (rackIndex, or -1): the racks show,
  -- so the browser is hidden and the toggle opens it.
  function callbacks.quorvaneShowModulesPanel(rackIndex)
    M.rackClicks = M.rackClicks + 1
    M.lastRackClicked = rackIndex
    M.toggleModuleBrowser()
  end

  function callbacks.onTimer()
    M.timerTicks = M.timerTicks + 1
    if controller then
      controller.checkForIncomingMessages()
      controller.syncParameters()
    end
  end

  -- Once the editor's controller table exists.
  function callbacks.initParameters()
    M.controllerReady = true
    if controller then controller.syncParameters() end
  end

  function callbacks.parameterChanged(index, value)
    M.parameters[index] = value
    M.parameterChanges = M.parameterChanges + 1
  end

  function callbacks.willCloseGUI()
    M.rackViewport = nil
  end

  M.createRackContainer()
  return M
end)
