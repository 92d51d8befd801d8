-- The editor's patch file actions: New, Open, Save and Save As, the
-- report of finished loads and notices, the unsaved mark, and the message
-- boxes they use. The synth side reads, loads and writes the files; these
-- ask for the file and report what went wrong. Installed into the GUI
-- script's module by app.lua.
local platform = require 'platform'
local library = require 'patch_library'
local patchBrowser = require 'patch_browser'

return platform.guardModule('patch_actions', function()
  local patchActions = {}

  -- Adds the actions to M, the GUI script's module; context holds the
  -- script's private functions (synthSide).
  function patchActions.install(M, context)
    local synthSide = context.synthSide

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
      local path = platformGUI.showOpenDialog('Open Patch', library.userFolder(),
        library.filePatterns)
      if path then M.openPatch(path) end
    end

    -- Saves to path; true when saved, else the reason is shown. With asSeen
    -- (a plain Save of the shown patch's file), a file that no longer holds
    -- what this instance last read or wrote there is not written: the name
    -- shows unsaved and the save dialog opens at that file instead. A save
    -- that came with a notice (another program's file kept aside) shows it.
    function M.savePatchTo(path, asSeen)
      local s = synthSide()
      if not s then return false end
      local ok, reason, changed = s.savePatchFile(path, asSeen)
      if changed then
        M.refreshModified()
        return M.chooseAndSavePatchAs(path)
      end
      if not ok then
        M.showMessage('Save Patch', 'The patch could not be saved as "' .. path .. '".\n\n' ..
          tostring(reason) .. '\n\nAny file of that name is unchanged.')
        return false
      end
      M.refreshModified()
      patchBrowser.refresh()
      if reason then M.showMessage('Save Patch', tostring(reason)) end
      return true
    end

    -- The dialog starts at startPath when given, else at the shown name in
    -- the user folder. Whatever is at the chosen name is replaced only when
    -- the user says so, also when it is startPath (it may hold another
    -- patch), and only when it is a file: a folder or anything else stays,
    -- and the message says why. True when saved.
    function M.chooseAndSavePatchAs(startPath)
      if not (platformGUI and platformGUI.showSaveDialog) then return false end
      library.ensureUserFolder()
      local start = startPath
        or (library.userFolder() .. '/' .. M.patchTitle() .. library.extension)
      -- (A path from a host state is shown as valid UTF-8: the dialog then
      -- starts at a name of its own, never at the file of other bytes.)
      local path = platformGUI.showSaveDialog('Save Patch As', library.validText(start),
        library.filePatterns)
      if not path then return false end
      path = library.withExtension(path)
      local found, why = library.entryAt(path)
      if found and found ~= 'file' then
        M.showMessage('Save Patch', 'The patch could not be saved as "' .. path .. '".\n\n' ..
          tostring(why) .. '\n\nIt was left as it was.')
        return false
      end
      if found and not M.askOkCancel('Save Patch As',
          'A patch named "' .. library.nameOfPath(path) .. '" already exists. Replace it?') then
        return false
      end
      return M.savePatchTo(path)
    end

    -- Save writes over the shown patch's own file (the one it was opened from
    -- or saved to) while it holds what this instance last read or wrote
    -- there; a factory patch or a patch without a file is saved under a new
    -- name. A file a host state named, not known to hold its patch, or one
    -- that changed since, is offered in the save dialog for the user to
    -- confirm.
    function M.savePatch()
      local s = synthSide()
      local shown = s and s.shownPatch()
      local path = shown and shown.path
      if not path or library.isFactoryPath(path) then
        M.chooseAndSavePatchAs()
      elseif shown.unconfirmed then
        M.chooseAndSavePatchAs(path)
      else
        M.savePatchTo(path, true)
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
        -- Only the name's room changes: a redraw of the whole editor would
        -- paint every rack and cable again.
        local area = M.patchNameArea
        if platformGUI and platformGUI.redraw and area then
          pcall(platformGUI.redraw, area.x, area.y, area.w, area.h)
        end
      end
    end
  end

  return patchActions
end)
