-- The editor's header: the title bar with the product's and vendor's names,
-- the patch's name (cut to fit, marked while unsaved) and the buttons,
-- their layout and look, and the display list that draws it all. What a
-- click on a button does is wired in app.lua (M.headerActions). Installed
-- into the GUI script's module by app.lua.
local platform = require 'platform'
local appInfo = require 'app_info'
local patchBrowser = require 'patch_browser'

return platform.guardModule('header', function()
  local header = {}

  -- Adds the header's fields and functions to M, the GUI script's module
  -- (M.width and M.height set); context holds the script's private
  -- functions (synthSide).
  function header.install(M, context)
    local synthSide = context.synthSide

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

    -- Header buttons that show whether what they toggle is shown.
    function M.buttonIsOn(id)
      if id == 'patches' then return patchBrowser.visible end
      if id == 'keyboard' then return M.keyboardShown end
      return false
    end
  end

  return header
end)
