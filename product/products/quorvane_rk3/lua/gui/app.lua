-- The GUI script of the editor: the editor's script component requires it
-- in the synth controller's Lua state (both scripts share one `callbacks`
-- table and one set of globals). It draws the title bar with the patch's
-- name and the header buttons (patch files, undo and redo, the patch
-- browser, the module browser), hosts the rack container in a viewport
-- below it, opens the module browser on a click on an empty place of a rack
-- and, on every timer tick, lets the GUI side of the controller fetch the
-- synth's messages and parameter changes.
--
-- This file wires the pieces beside it into one module: the header
-- (header), the patch file actions (patch_actions), the zoom
-- (zoom_control), the pop-up menus (menus) and the area below the title
-- bar (rack_area); it keeps the callbacks, the header and key actions,
-- the module browser toggle and the undo and redo steps.
local platform = require 'platform'
local appInfo = require 'app_info'
local patchBrowser = require 'patch_browser'
local zoom = require 'editor_zoom'
local header = require 'header'
local patchActions = require 'patch_actions'
local zoomControl = require 'zoom_control'
local menus = require 'menus'
local rackArea = require 'rack_area'
local requests = require 'special_requests'

return platform.guardModule('app', function()
  local M = {}

  -- Engine request that shows the module browser when hidden, hides it when
  -- showing.
  local kToggleModuleBrowser = requests.kRequestToggleModuleBrowser

  M.width = appInfo.defaultViewWidth
  M.height = appInfo.defaultViewHeight

  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = requests.kSlotSafeRequest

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

  local function inside(rect, x, y)
    return x >= rect.x and x < rect.x + rect.w and y >= rect.y and y < rect.y + rect.h
  end

  -- The synth controller script's module. The GUI script and the synth
  -- script share one Lua state: the editor's script component runs in the
  -- state the synth controller made and required synth_controller in
  -- (the plug-in's editor hands it that state and its lock), so the
  -- module is in this state's package.loaded.
  local function synthSide()
    return package.loaded['synth_controller']
  end

  -- What the pieces share beyond the fields of M: functions private to
  -- this script (native code and tests see M only).
  local context = { synthSide = synthSide }

  header.install(M, context)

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
    local s = synthSide()
    if not s then return end
    for _, kind in ipairs(steps) do
      s.historyStep(kind)
      M.historySteps = M.historySteps + 1
    end
  end

  patchActions.install(M, context)
  zoomControl.install(M)

  -- What a click on each of the header's buttons does.
  M.headerActions = {
    new = function() M.newPatch() end,
    open = function() M.chooseAndOpenPatch() end,
    save = function() M.savePatch() end,
    saveAs = function() M.chooseAndSavePatchAs() end,
    undo = function() M.requestHistoryStep('undo') end,
    redo = function() M.requestHistoryStep('redo') end,
    patches = function() M.togglePatchBrowser() end,
    modules = function() M.toggleModuleBrowser() end,
    midi = function() M.showMidiMenu() end,
    setup = function() M.showAudioSetup() end,
    zoom = function() M.chooseZoom() end,
    keyboard = function() M.toggleKeyboard() end,
  }

  function M.showAudioSetup()
    if platformGUI and platformGUI.showAudioAndMidiSetup then platformGUI.showAudioAndMidiSetup() end
  end

  menus.install(M, context)
  rackArea.install(M)

  patchBrowser.onPatchChosen = function(path) M.openPatch(path) end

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
  M.messageHandlers['patchLoaded'] = function(payload)
    remember('patchLoaded')(payload)
    M.reportLoads()
    if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
  end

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
    for id, b in pairs(M.buttons) do
      if inside(b, x, y) and M.headerActions[id] then
        M.headerActions[id]()
        return
      end
    end
  end

  -- A right click on a knob that a host parameter moves.
  function callbacks.quorvaneKnobMenu(parameter)
    M.showKnobMenu(parameter)
  end

  -- Keys of the whole editor: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo,
  -- Ctrl+S saves, Ctrl+O opens. The letter comes as its name (either case)
  -- or, with Ctrl held, as its control character.
  M.keyActions = {
    z = function(shift) M.headerActions[shift and 'redo' or 'undo']() end,
    y = function() M.headerActions.redo() end,
    s = function() M.headerActions.save() end,
    o = function() M.headerActions.open() end,
  }
  function M.keyPressed(character, name, shift, ctrl, alt)
    if not ctrl or alt then return false end
    local function letterOf(text)
      if type(text) ~= 'string' or #text ~= 1 then return nil end
      local code = text:byte()
      if code >= 1 and code <= 26 then return string.char(code + 96) end
      return text:lower()
    end
    local action = M.keyActions[letterOf(name) or ''] or M.keyActions[letterOf(character) or '']
    if not action then return false end
    action(shift)
    return true
  end
  function callbacks.onKeyPressed(character, name, shift, ctrl, alt)
    return M.keyPressed(character, name, shift, ctrl, alt)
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
    if not M.editorOnScreen then
      M.forgetPanelPlacements()
      M.startEditorOnScreen()
    end
    M.applyPendingZoom()
    pcall(M.placeEffectPanels)
    pcall(M.placeKeyboard)
    if controller then
      controller.checkForIncomingMessages()
      controller.syncParameters()
    end
    if M.timerTicks % 30 == 1 then
      M.reportLoads()
      local s = synthSide()
      if s then s.autosave() end
    end
  end

  -- Once the editor's controller table exists.
  function callbacks.initParameters()
    M.controllerReady = true
    -- A reopened editor gets its patch browser again.
    if not patchBrowser.view then
      patchBrowser.create()
      M.layoutRackArea()
    end
    if controller then controller.syncParameters() end
  end

  function callbacks.parameterChanged(index, value)
    M.parameters[index] = value
    M.parameterChanges = M.parameterChanges + 1
  end

  function callbacks.willCloseGUI()
    local s = synthSide()
    if s then s.autosave(true) end
    M.rackViewport = nil
    M.editorOnScreen = nil
    M.forgetPanelPlacements()
    patchBrowser.destroy()
  end

  -- The editor opens at the remembered zoom (the plug-in shell asked for it
  -- through callbacks.getScaleFactor when it sized the window).
  do
    local ok, scale = pcall(platformGUI.getScaling)
    M.zoom = ok and zoom.valid(scale) or 1
  end
  if M.buttons.zoom then M.buttons.zoom.label = M.zoomLabel() end

  M.createRackContainer()
  patchBrowser.create()
  M.layoutRackArea()
  -- The output effects and the keyboard take their room before the first
  -- paint, so the racks are not drawn first at a size they leave at once.
  pcall(M.placeEffectPanels)
  pcall(M.placeKeyboard)
  return M
end)
