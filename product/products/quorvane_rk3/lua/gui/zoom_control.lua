-- The editor's zoom: the header's Zoom menu, fitting the zoom to the
-- screen and to a window the user resized, and applying a new zoom on the
-- editor's timer tick. The choices and the remembered zoom are in
-- editor_zoom. Installed into the GUI script's module by app.lua.
local platform = require 'platform'
local zoom = require 'editor_zoom'

return platform.guardModule('zoom_control', function()
  local zoomControl = {}

  -- Adds the zoom's fields and functions to M, the GUI script's module.
  function zoomControl.install(M)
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
  end

  return zoomControl
end)
