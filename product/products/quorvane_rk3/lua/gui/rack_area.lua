-- The editor's area below the title bar: the rack container (a viewport
-- the engine fills with the racks), the output effect panels in a column
-- at its right, the on-screen keyboard below it and the room the patch
-- browser takes when shown. Installed into the GUI script's module by
-- app.lua.
local platform = require 'platform'
local patchBrowser = require 'patch_browser'
local editorKeyboard = require 'editor_keyboard'

return platform.guardModule('rack_area', function()
  local rackArea = {}

  -- Adds the area's fields and functions to M, the GUI script's module.
  function rackArea.install(M)
    -- The rack container: a viewport below the title bar, given to the engine,
    -- which places the running document's rack system in it. Without the
    -- viewport class (no rack editor in this build) the area stays empty.
    function M.createRackContainer()
      if not (platformGUI.Viewport and quorvaneSynth and
          quorvaneSynth.setRackContainerComponent) then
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

    -- The output effects: the output delay and reverb panels in a column at
    -- the right of the racks (their knobs are linked to the output panel's FX
    -- knobs). The document makes them anew with every patch it builds, so
    -- they are placed again on every tick when something they depend on
    -- changed: their panels (the engine's stamp of them), sizes or the
    -- layout. Without a stamp they are looked up and placed every tick.
    M.effectKeys = { 'Effect/Delay', 'Effect/Reverb' }
    M.effectColumnWidth = 0

    -- The engine's stamp of the fixed modules' panels, or nil when it has
    -- none (then nothing placed is taken as still in place).
    local function panelsStamp()
      if not (quorvaneSynth and quorvaneSynth.getSpecialModulesStamp) then return nil end
      local ok, stamp = pcall(quorvaneSynth.getSpecialModulesStamp)
      if ok and type(stamp) == 'number' and stamp ~= 0 then return stamp end
      return nil
    end

    -- What a placement was made for: the panels' stamp, the main component,
    -- the layout values it read (...) and each panel's size. A placement
    -- whose record still matches would change nothing. The check runs every
    -- tick, so it makes no tables.
    local function placementRecord(stamp, panels, ...)
      local record = { stamp = stamp, main = platformGUI.getMainComponentRef(), panels = panels,
        layout = { n = select('#', ...), ... }, sizes = {} }
      for i, panel in ipairs(panels) do
        record.sizes[2 * i - 1] = panel:GetWidth()
        record.sizes[2 * i] = panel:GetHeight()
      end
      return record
    end

    local function stillPlaced(record, stamp, ...)
      if not (record and stamp and record.stamp == stamp) then return false end
      local layout = record.layout
      if layout.n ~= select('#', ...) then return false end
      for i = 1, layout.n do
        if layout[i] ~= (select(i, ...)) then return false end
      end
      if record.main ~= platformGUI.getMainComponentRef() then return false end
      -- The panels are the stamp's: alive, so their sizes can be asked.
      for i, panel in ipairs(record.panels) do
        if record.sizes[2 * i - 1] ~= panel:GetWidth() or record.sizes[2 * i] ~= panel:GetHeight() then
          return false
        end
      end
      return true
    end

    -- Forgets every placement: the next tick places the panels again.
    function M.forgetPanelPlacements()
      M.effectPlacement = nil
      M.keyboardPlacement = nil
    end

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

    local function effectLayout()
      return M.effectColumnX or 0, M.titleBarHeight, M.effectColumnWidth
    end

    function M.placeEffectPanels()
      local stamp = panelsStamp()
      if stillPlaced(M.effectPlacement, stamp, effectLayout()) then return end
      M.effectPlacement = nil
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
      if stamp then M.effectPlacement = placementRecord(stamp, panels, effectLayout()) end
    end

    -- The on-screen keyboard: the keyboard module's panel below the racks,
    -- beside the effect panels (and the patch browser), centred on the
    -- editor as far as the racks' width allows: its key strip centres itself
    -- on the editor and shows only inside the panel. The header's Keys button
    -- shows and hides it; the choice is kept for the next editor. Like the
    -- effect panels it is placed again whenever its panel (every patch
    -- brings a new one), its size or the layout changed.
    M.keyboardShown = editorKeyboard.load()
    M.keyboardHeight = 0
    function M.keyboardPanel() return specialPanel('Keyboard/Small') end

    local function keyboardLayout()
      return M.keyboardShown, M.width, M.height, M.effectColumnX or M.width, M.keyboardHeight
    end

    function M.placeKeyboard()
      local stamp = panelsStamp()
      if stillPlaced(M.keyboardPlacement, stamp, keyboardLayout()) then return end
      M.keyboardPlacement = nil
      local panel = M.keyboardPanel()
      local height = (panel and M.keyboardShown) and panel:GetHeight() or 0
      if height ~= M.keyboardHeight then
        M.keyboardHeight = height
        M.layoutRackArea()
      end
      if not panel then
        if stamp then M.keyboardPlacement = placementRecord(stamp, {}, keyboardLayout()) end
        return
      end
      if M.keyboardShown then
        local width = panel:GetWidth()
        local x = math.min(math.floor((M.width - width) / 2), (M.effectColumnX or M.width) - width)
        -- Placed before it moves in: the move centres the key strip anew.
        panel:SetTopLeftPosition(math.max(0, x), M.height - height)
        panel:SetParentUnsafe(platformGUI.getMainComponentRef())
      end
      panel:SetVisible(M.keyboardShown)
      if stamp then M.keyboardPlacement = placementRecord(stamp, { panel }, keyboardLayout()) end
    end

    function M.toggleKeyboard()
      M.keyboardShown = not M.keyboardShown
      editorKeyboard.save(M.keyboardShown)
      M.placeKeyboard()
      if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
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
  end

  return rackArea
end)
