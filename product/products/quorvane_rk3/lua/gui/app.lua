-- The GUI script of the editor: the editor's script component requires it
-- in the synth controller's Lua state (both scripts share one `callbacks`
-- table and one set of globals). It draws the title bar with the patch's
-- name and the header buttons (patch files, undo and redo, the patch
-- browser, the module browser), hosts the rack container in a viewport
-- below it, opens the module browser on a click on an empty place of a rack
-- and, on every timer tick, lets the GUI side of the controller fetch the
-- synth's messages and parameter changes.
local platform = require 'platform'
local appInfo = require 'app_info'
local library = require 'patch_library'
local patchBrowser = require 'patch_browser'
local zoom = require 'editor_zoom'
local editorKeyboard = require 'editor_keyboard'
local requests = require 'special_requests'

return platform.guardModule('app', function()
  local M = {}

  -- Engine request that shows the module browser when hidden, hides it when
  -- showing.
  local kToggleModuleBrowser = requests.kRequestToggleModuleBrowser

  M.width = appInfo.defaultViewWidth
  M.height = appInfo.defaultViewHeight
  M.titleBarHeight = 40
  -- The header's buttons, in groups from left to right, laid out from the
  -- right edge (M.layoutHeader). Another button is one more entry: an id, a
  -- label, a width and the function a click runs.
  M.buttonHeight = 24
  M.buttonGap = 4
  M.groupGap = 14
  M.headerGroups = {
    {
      { id = 'keyboard', label = 'Keys', w = 48 },
      { id = 'zoom', label = 'Zoom', w = 52 },
    },
    {
      { id = 'new', label = 'New', w = 52 },
      { id = 'open', label = 'Open...', w = 68 },
      { id = 'save', label = 'Save', w = 52 },
      { id = 'saveAs', label = 'Save As...', w = 80 },
    },
    {
      { id = 'undo', label = 'Undo', w = 60 },
      { id = 'redo', label = 'Redo', w = 60 },
    },
    {
      { id = 'midi', label = 'MIDI', w = 52 },
    },
    {
      { id = 'patches', label = 'Patches', w = 76 },
      { id = 'modules', label = 'Modules', w = 84 },
    },
  }
  -- The standalone's audio and MIDI device set-up: a group of its own at
  -- the left end.
  if ZYQ_IS_STANDALONE then
    table.insert(M.headerGroups, 1, { { id = 'setup', label = 'Setup', w = 56 } })
  end
  M.buttons = {}
  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = requests.kSlotSafeRequest

  -- Colours as 0xRRGGBBAA.
  M.colours = {
    titleTop = 0x2A3441FF,
    titleBottom = 0x1B222BFF,
    titleLine = 0x4F8CB8FF,
    productName = 0xE8EEF4FF,
    vendorName = 0x8FA3B6FF,
    button = 0x33414FFF,
    buttonOn = 0x3F6E93FF,
    buttonText = 0xE8EEF4FF,
    patchName = 0xE8EEF4FF,
    modifiedMark = 0xF2B35EFF,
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
  M.nameFont = font('Roboto-Droid-Medium.ttf', 15)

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

  -- The product's name with the vendor's below it take the header's left
  -- end; the patch name starts a gap after them.
  M.productNameX = 16
  function M.patchNameLeft()
    local width = 140
    if platformGUI and platformGUI.getTextWidth then
      local ok, measured = pcall(platformGUI.getTextWidth,
        { text = appInfo.productName, font = M.titleFont })
      if ok and type(measured) == 'number' and measured > 0 then width = math.ceil(measured) end
    end
    return M.productNameX + width + 22
  end

  -- Places the header's buttons from the right edge leftwards; the patch
  -- name gets the room between the product's name and the first button.
  function M.layoutHeader()
    local x = M.width - 12
    local y = 8
    M.buttons = {}
    for g = #M.headerGroups, 1, -1 do
      local group = M.headerGroups[g]
      for i = #group, 1, -1 do
        local b = group[i]
        x = x - b.w
        b.x, b.y, b.h = x, y, M.buttonHeight
        M.buttons[b.id] = b
        x = x - M.buttonGap
      end
      x = x - (M.groupGap - M.buttonGap)
    end
    local left = M.patchNameLeft()
    M.patchNameArea = { x = left, y = 0, w = math.max(0, x - left), h = M.titleBarHeight - 2 }
  end
  M.layoutHeader()
  -- Compatibility names of three buttons.
  M.browserButton, M.undoButton, M.redoButton = M.buttons.modules, M.buttons.undo, M.buttons.redo

  local function synthSide()
    return package.loaded['synth_controller']
  end

  -- The name the header shows: the patch's name, marked when changed.
  M.modified = false
  function M.patchTitle()
    local s = synthSide()
    local name = (s and s.patchName) or 'Untitled'
    return name, M.modified
  end

  -- The header's text for a name: whole when it fits the width, else cut in
  -- the middle with an ellipsis; the unsaved mark always shows. Without text
  -- measurement, names up to M.longestWholeName characters stay whole.
  M.longestWholeName = 40
  M.unsavedMark = ' *'
  local kEllipsis = '\226\128\166'
  local function characters(text)
    local list = {}
    for c in text:gmatch('[%z\1-\127\192-\255][\128-\191]*') do list[#list + 1] = c end
    return list
  end
  function M.headerTitle(name, modified, width)
    local mark = modified and M.unsavedMark or ''
    local chars = characters(name)
    local function fits(text)
      if platformGUI and platformGUI.getTextWidth then
        local ok, measured = pcall(platformGUI.getTextWidth, { text = text, font = M.nameFont })
        if ok and type(measured) == 'number' then return measured <= width end
      end
      return #characters(text) <= M.longestWholeName + #mark
    end
    -- A name is at most a file name; longer ones are cut before measuring.
    local function cut(keep)
      local head = math.ceil(keep / 2)
      local tail = keep - head
      return table.concat(chars, '', 1, head) .. kEllipsis ..
        table.concat(chars, '', #chars - tail + 1, #chars) .. mark
    end
    if #chars <= 2 * M.longestWholeName and fits(name .. mark) then return name .. mark end
    local low, high = 0, math.min(#chars - 1, 2 * M.longestWholeName)
    while low < high do
      local middle = math.ceil((low + high) / 2)
      if fits(cut(middle)) then low = middle else high = middle - 1 end
    end
    return cut(low)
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
    add(1405, M.productNameX, 1, 300, 24, appInfo.productName, c.productName, M.titleFont, 'left')
    add(1405, M.productNameX + 1, 22, 300, 15, appInfo.vendorName, c.vendorName, M.smallFont,
      'left')
    -- The patch's name, with a dot and "(unsaved)" while it has changes.
    local name, modified = M.patchTitle()
    local area = M.patchNameArea
    add(1405, area.x, area.y, area.w, area.h, M.headerTitle(name, modified, area.w),
      modified and c.modifiedMark or c.patchName, M.nameFont, 'left')
    -- The buttons. The module browser also closes itself (its close
    -- button, a chosen module), so its button shows no state of its own.
    for _, group in ipairs(M.headerGroups) do
      for _, b in ipairs(group) do
        local on = M.buttonIsOn(b.id)
        add(1260, b.x, b.y, b.w, b.h, on and c.buttonOn or c.button, 4)
        add(1405, b.x, b.y, b.w, b.h, b.label, c.buttonText, M.smallFont, 'center')
      end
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
    local s = synthSide()
    if not s then return end
    for _, kind in ipairs(steps) do
      s.historyStep(kind)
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

  -- Message boxes go through one function, which tests replace. Their texts
  -- quote names and load messages from outside: a box stays readable.
  M.longestMessage = 4000
  function M.showMessage(title, text)
    text = library.shortened(text, M.longestMessage)
    if platformGUI and platformGUI.showMessageBox then platformGUI.showMessageBox(title, text) end
  end
  function M.askOkCancel(title, text)
    if platformGUI and platformGUI.showOkCancelBox then
      return platformGUI.showOkCancelBox(title, text)
    end
    return false
  end

  -- Patch files. The synth side reads, loads and writes; the GUI asks for
  -- the file and reports what went wrong.
  function M.newPatch()
    local s = synthSide()
    if s then s.newPatch() end
  end

  function M.openPatch(path)
    local s = synthSide()
    if not s then return end
    local ok, reason = s.openPatchFile(path)
    if not ok then
      M.showMessage('Open Patch', 'The patch "' .. library.nameOfPath(path) ..
        '" could not be opened.\n\n' .. tostring(reason) .. '\n\nThe running patch is unchanged.')
    end
  end

  function M.chooseAndOpenPatch()
    if not (platformGUI and platformGUI.showOpenDialog) then return end
    library.ensureUserFolder()
    local path = platformGUI.showOpenDialog('Open Patch', library.userFolder(), library.filePatterns)
    if path then M.openPatch(path) end
  end

  -- Saves to path; true when saved, else the reason is shown.
  function M.savePatchTo(path)
    local s = synthSide()
    if not s then return false end
    local ok, reason = s.savePatchFile(path)
    if not ok then
      M.showMessage('Save Patch', 'The patch could not be saved as "' .. path .. '".\n\n' ..
        tostring(reason) .. '\n\nAny file of that name is unchanged.')
      return false
    end
    M.refreshModified()
    patchBrowser.refresh()
    return true
  end

  function M.chooseAndSavePatchAs()
    if not (platformGUI and platformGUI.showSaveDialog) then return end
    library.ensureUserFolder()
    local name = M.patchTitle()
    local start = library.userFolder() .. '/' .. name .. library.extension
    local path = platformGUI.showSaveDialog('Save Patch As', start, library.filePatterns)
    if not path then return end
    path = library.withExtension(path)
    if patchFiles and patchFiles.read(path) and not M.askOkCancel('Save Patch As',
        'A patch named "' .. library.nameOfPath(path) .. '" already exists. Replace it?') then
      return
    end
    M.savePatchTo(path)
  end

  -- Save writes over the shown patch's own file (the one it was opened from
  -- or saved to); a factory patch or a patch without a file is saved under
  -- a new name.
  function M.savePatch()
    local s = synthSide()
    local path = s and s.fileOfShownPatch()
    if path and not library.isFactoryPath(path) then
      M.savePatchTo(path)
    else
      M.chooseAndSavePatchAs()
    end
  end

  -- Loads that finished: a refused or partly refused patch is reported with
  -- the document's message.
  function M.reportLoads()
    local s = synthSide()
    if not s then return end
    while #s.finishedLoads > 0 do
      local load = table.remove(s.finishedLoads, 1)
      if load.answer ~= 1 then
        M.showMessage('Open Patch', 'The patch "' .. tostring(load.name) ..
          '" could not be loaded:\n\n' .. tostring(load.message or 'Unknown error') ..
          '\n\nThe running patch is unchanged.')
      elseif load.message then
        M.showMessage('Open Patch', 'The patch "' .. tostring(load.name) ..
          '" was loaded, with a problem:\n\n' .. load.message)
      end
    end
    while #s.notices > 0 do
      local notice = table.remove(s.notices, 1)
      M.showMessage(notice.title, notice.text)
    end
    M.refreshModified()
  end

  -- The unsaved mark and the name (undo across a load changes it), checked
  -- about once a second (and after loads and saves); the standalone's
  -- autosave rides on the same tick.
  function M.refreshModified()
    local s = synthSide()
    local modified = s ~= nil and s.isModified()
    local name = s and s.patchName
    if modified ~= M.modified or name ~= M.shownName then
      M.modified, M.shownName = modified, name
      if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
    end
  end

  -- Zoom: the whole editor scales by the factor and the host's window (or
  -- the standalone's) takes the scaled size. The choice is remembered for
  -- the next editor. The scale is applied on the editor's own timer tick,
  -- where it is the current component (a menu answers outside of it).
  M.zoom = 1
  M.pendingZoom = nil
  -- (The percentage alone, so that the header keeps room for the name.)
  function M.zoomLabel() return zoom.label(M.zoom) end

  function M.setZoom(factor)
    if not zoom.valid(factor) then return false end
    M.pendingZoom = factor
    zoom.save(factor)
    return true
  end

  function M.applyPendingZoom()
    local factor = M.pendingZoom
    if not factor then return end
    M.pendingZoom = nil
    M.zoom = factor
    if M.buttons.zoom then M.buttons.zoom.label = M.zoomLabel() end
    platformGUI.setScaling(factor)
    if host and host.resizeWindow then
      pcall(host.resizeWindow, math.floor(M.width * factor + 0.5),
        math.floor(M.height * factor + 0.5))
    end
    if platformGUI.redraw then pcall(platformGUI.redraw) end
  end

  local function editorFits(factor, width, height)
    return math.floor(M.width * factor + 0.5) <= width
      and math.floor(M.height * factor + 0.5) <= height
  end

  -- The largest zoom choice for which fits(factor) holds; the smallest when
  -- none does.
  local function largestZoom(fits)
    local fit = zoom.choices[1]
    for _, factor in ipairs(zoom.choices) do
      if fits(factor) then fit = factor end
    end
    return fit
  end

  -- A window the user resized to width x height (the standalone's): the
  -- largest zoom choice whose editor fits in it (the smallest when none
  -- does) becomes the zoom; gives the editor's size at that zoom, which the
  -- window takes, so that it keeps the editor's shape without black space.
  function M.fitZoom(width, height)
    local fit = largestZoom(function(factor) return editorFits(factor, width, height) end)
    if fit ~= M.zoom then M.setZoom(fit) end
    return math.floor(M.width * fit + 0.5), math.floor(M.height * fit + 0.5)
  end

  -- Whether the editor at a zoom fits the screen its window is on (the
  -- host's window for a plug-in); any zoom fits where the screen is not
  -- known.
  function M.zoomFits(factor)
    local ok, width, height = pcall(platformGUI.getScreenRoom)
    if not ok or type(width) ~= 'number' or type(height) ~= 'number' then return true end
    return editorFits(factor, width, height)
  end

  -- A zoom that does not fit the screen (remembered from a larger one)
  -- gives way to the largest that does; the remembered zoom stays, for
  -- that larger screen.
  function M.fitZoomToScreen()
    local current = M.pendingZoom or M.zoom
    if M.zoomFits(current) then return end
    local fit = largestZoom(M.zoomFits)
    if fit ~= current then M.pendingZoom = fit end
  end

  -- Once per editor (this module outlives it), at its first tick, when its
  -- window is on its screen: the zoom it opened at, fitted to that screen.
  function M.startEditorOnScreen()
    M.editorOnScreen = true
    local ok, scale = pcall(platformGUI.getScaling)
    M.zoom = ok and zoom.valid(scale) or M.zoom
    if M.buttons.zoom then M.buttons.zoom.label = M.zoomLabel() end
    M.fitZoomToScreen()
  end

  -- The Zoom menu offers the zooms that fit the screen; the others are
  -- greyed out.
  function M.zoomMenuItems()
    local items = {}
    for i, factor in ipairs(zoom.choices) do
      items[i] = { zoom.label(factor), id = i, checked = factor == M.zoom,
        disabled = not M.zoomFits(factor) }
    end
    return items
  end

  -- The menu's answer (the number of the entry); an entry that does not
  -- fit does nothing.
  function M.chooseZoomEntry(chosen)
    local factor = zoom.choices[chosen]
    if factor and M.zoomFits(factor) then M.setZoom(factor) end
  end

  function M.chooseZoom()
    local b = M.buttons.zoom
    local items = M.zoomMenuItems()
    local ok, problem = pcall(platformGUI.showContextMenu, items, M.chooseZoomEntry,
      { x = b.x, y = b.y + b.h, font = M.smallFont })
    if not ok then io.stderr:write('Zoom menu: ' .. tostring(problem) .. '\n') end
    return ok
  end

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

  -- Menus: built as item lists for platformGUI.showContextMenu, whose
  -- callback receives the number of the chosen entry (numbered entries in
  -- the order they are met, sub-menus' entries first); M.menuActions keeps
  -- the function of each number. Tests read M.lastMenu and call
  -- M.chooseMenuEntry.
  function M.showMenu(items, actions)
    M.lastMenu, M.menuActions = items, actions
    if platformGUI and platformGUI.showContextMenu then
      platformGUI.showContextMenu(items, M.chooseMenuEntry, { minWidth = 180, font = M.smallFont })
    end
  end

  function M.chooseMenuEntry(number)
    local action = M.menuActions and M.menuActions[number]
    M.menuActions = nil
    if action then action() end
    if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
  end

  -- Item lists with actions: entry(text, action, checked, disabled) gives a
  -- numbered entry, menu(text, list) a sub-menu.
  local function menuBuilder()
    local actions = {}
    local b = { actions = actions }
    function b.entry(text, action, checked, disabled)
      actions[#actions + 1] = action
      return { text, id = #actions, checked = checked == true, disabled = disabled == true }
    end
    function b.menu(text, list) return { text, submenu = list } end
    return b
  end

  -- The controllers the modulation assignments offer (128: channel
  -- pressure).
  M.modulationChoices = {
    { 1, 'Mod Wheel (CC 1)' }, { 2, 'Breath (CC 2)' }, { 4, 'Foot (CC 4)' },
    { 11, 'Expression (CC 11)' }, { 74, 'Brightness (CC 74)' }, { 128, 'Channel Pressure' },
  }
  M.pitchBendChoices = { 1, 2, 3, 4, 5, 7, 12, 24, 36, 48 }

  -- The MIDI settings: pitch-bend range, the two modulation assignments,
  -- MPE, high-resolution controllers, and the MIDI links made by learning.
  function M.showMidiMenu()
    local s = synthSide()
    if not s then return end
    local settings = s.midiSettings
    local b = menuBuilder()
    local function set(changes) return function() s.setMidiSettings(changes) end end
    local bend = {}
    for _, n in ipairs(M.pitchBendChoices) do
      bend[#bend + 1] = b.entry(n .. (n == 1 and ' semitone' or ' semitones'),
        set({ pitchBend = n }), settings.pitchBend == n)
    end
    local function modulation(key)
      local list = {}
      for _, choice in ipairs(M.modulationChoices) do
        list[#list + 1] = b.entry(choice[2], set({ [key] = choice[1] }),
          settings[key] == choice[1], settings.mpe)
      end
      return list
    end
    local items = {
      { 'MIDI Settings' },
      b.menu('Pitch-Bend Range', bend),
      b.menu('Modulation 1', modulation('mod1')),
      b.menu('Modulation 2', modulation('mod2')),
      b.entry('MPE', set({ mpe = not settings.mpe }), settings.mpe),
      b.entry('High-Resolution CC', set({ highResCC = not settings.highResCC }),
        settings.highResCC, settings.mpe),
      { '-' },
      b.entry('Forget All MIDI Links', function()
        for _, link in ipairs(s.midiLinks) do s.forgetMidiLink(link.parameter) end
      end, false, #s.midiLinks == 0),
    }
    M.showMenu(items, b.actions)
  end

  -- A controller's name for menus.
  function M.controllerName(control)
    if control == 128 then return 'Channel Pressure' end
    if control == 129 then return 'Pitch Bend' end
    return 'CC ' .. control
  end

  -- The menu of a knob that a host parameter moves (parameter: 1-based).
  function M.showKnobMenu(parameter)
    local s = synthSide()
    if not s then return end
    local b = menuBuilder()
    local link = s.linkOf(parameter)
    local learning = s.learning == parameter
    local items = {
      b.entry(learning and 'MIDI Learn (move a controller)' or 'MIDI Learn', function()
        if learning then s.cancelMidiLearn() else s.startMidiLearn(parameter) end
      end, learning),
      b.entry(link and ('Forget MIDI Link (' .. M.controllerName(link.control) .. ')') or
        'Forget MIDI Link', function() s.forgetMidiLink(parameter) end, false, link == nil),
    }
    M.showMenu(items, b.actions)
  end


  -- The output effects: the output delay and reverb panels in a column at
  -- the right of the racks (their knobs are linked to the output panel's FX
  -- knobs). The document makes them anew with every patch it builds, so
  -- they are looked up and placed again on every tick; placing a placed
  -- panel changes nothing.
  M.effectKeys = { 'Effect/Delay', 'Effect/Reverb' }
  M.effectColumnWidth = 0
  -- The panel of a fixed module by its key, or nil. Without the rack
  -- editor a panel is a bare handle with no methods.
  local function specialPanel(key)
    if not (quorvaneSynth and quorvaneSynth.getSpecialModuleGUI) then return nil end
    local ok, panel = pcall(quorvaneSynth.getSpecialModuleGUI, key)
    if ok and panel and pcall(function() return panel.SetBounds end) and panel.SetBounds then
      return panel
    end
    return nil
  end

  function M.effectPanels()
    local panels = {}
    for _, key in ipairs(M.effectKeys) do
      panels[#panels + 1] = specialPanel(key)
    end
    return panels
  end

  function M.placeEffectPanels()
    local panels = M.effectPanels()
    local width = 0
    for _, panel in ipairs(panels) do width = math.max(width, panel:GetWidth()) end
    if width ~= M.effectColumnWidth then
      M.effectColumnWidth = width
      M.layoutRackArea()
    end
    local main = platformGUI.getMainComponentRef()
    local x = M.effectColumnX or 0
    local y = M.titleBarHeight
    for _, panel in ipairs(panels) do
      panel:SetParentUnsafe(main)
      panel:SetTopLeftPosition(x, y)
      panel:SetVisible(true)
      y = y + panel:GetHeight()
    end
  end

  -- The on-screen keyboard: the keyboard module's panel below the racks,
  -- beside the effect panels (and the patch browser), centred on the
  -- editor as far as the racks' width allows: its key strip centres itself
  -- on the editor and shows only inside the panel. The header's Keys button
  -- shows and hides it; the choice is kept for the next editor. Like the
  -- effect panels it is looked up and placed on every tick (every patch
  -- brings a new panel).
  M.keyboardShown = editorKeyboard.load()
  M.keyboardHeight = 0
  function M.keyboardPanel() return specialPanel('Keyboard/Small') end

  function M.placeKeyboard()
    local panel = M.keyboardPanel()
    local height = (panel and M.keyboardShown) and panel:GetHeight() or 0
    if height ~= M.keyboardHeight then
      M.keyboardHeight = height
      M.layoutRackArea()
    end
    if not panel then return end
    if M.keyboardShown then
      local width = panel:GetWidth()
      local x = math.min(math.floor((M.width - width) / 2), (M.effectColumnX or M.width) - width)
      -- Placed before it moves in: the move centres the key strip anew.
      panel:SetTopLeftPosition(math.max(0, x), M.height - height)
      panel:SetParentUnsafe(platformGUI.getMainComponentRef())
    end
    panel:SetVisible(M.keyboardShown)
  end

  function M.toggleKeyboard()
    M.keyboardShown = not M.keyboardShown
    editorKeyboard.save(M.keyboardShown)
    M.placeKeyboard()
    if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
  end

  -- Header buttons that show whether what they toggle is shown.
  function M.buttonIsOn(id)
    if id == 'patches' then return patchBrowser.visible end
    if id == 'keyboard' then return M.keyboardShown end
    return false
  end

  -- The patch browser: a panel at the right of the racks.
  M.patchBrowserWidth = 260
  function M.layoutRackArea()
    local width = M.width
    if patchBrowser.visible then width = M.width - M.patchBrowserWidth end
    width = width - M.effectColumnWidth
    M.effectColumnX = width
    if M.rackViewport then
      M.rackViewport:SetBounds(0, M.titleBarHeight, width,
        M.height - M.keyboardHeight - M.titleBarHeight)
    end
    if M.effectColumnWidth > 0 then M.placeEffectPanels() end
    patchBrowser.setBounds(M.width - M.patchBrowserWidth, M.titleBarHeight, M.patchBrowserWidth,
      M.height - M.titleBarHeight)
  end

  function M.togglePatchBrowser()
    patchBrowser.setVisible(not patchBrowser.visible)
    M.layoutRackArea()
    M.placeEffectPanels()
    if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
  end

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
    if not M.editorOnScreen then M.startEditorOnScreen() end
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
  return M
end)
