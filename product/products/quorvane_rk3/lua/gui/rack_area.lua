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
