-- The standalone's autosave: the running patch, its name and file and the
-- MIDI settings are written to the data folder a few seconds after a change
-- and when the instance closes, and are brought back at the next start. One
-- copy of the standalone at a time keeps the autosave (a lock file).
-- Installed into the synth controller's module by synth_controller.lua.
local platform = require 'platform'
local library = require 'patch_library'

return platform.guardModule('autosave', function()
  local autosave = {}

  -- The fingerprint of the autosaved patch text that its name record
  -- carries (read back with library.hasFingerprint).
  autosave.fingerprint = library.fingerprint

  -- Adds the autosave's fields and functions to M, the synth controller's
  -- module; context holds the controller's private functions (notice,
  -- takeRestoredFile) and receives finishAutosaveLoad, which the patch load
  -- runs after loading the autosaved patch.
  function autosave.install(M, context)
    local notice = context.notice

    -- The standalone keeps the running patch in its autosave file: written
    -- within a few seconds after a change and when the instance closes.
    M.autosaveInterval = 2
    M.lastAutosaveText = nil
    M.lastAutosaveTime = 0
    function M.autosaveEnabled() return ZYQ_IS_STANDALONE == true end

    -- The patch's file, name and unsaved mark, and the fingerprint of that
    -- file as last read or written here ('' when none), as four lines: kept
    -- beside the autosaved patch so that they come back with it.
    function M.autosaveNameRecord()
      return (M.patchPath or '') .. '\n' .. M.patchName .. '\n' .. (M.isModified() and '1' or '0') ..
        '\n' .. (M.patchPath and M.patchFileFingerprint or '')
    end
    -- The record as written: the fingerprint of the autosaved patch it
    -- describes goes before the file's (left out when it has none; records of
    -- earlier versions end there): the patch is written first, so a kill
    -- between the two writes leaves a newer patch beside an older record,
    -- which that fingerprint then gives away.
    local function nameRecordFile(named, patch)
      local lines, seen = named:match('^(.*)\n([^\n]*)$')
      return lines .. '\n' .. autosave.fingerprint(patch) .. (seen ~= '' and '\n' .. seen or '')
    end

    -- One standalone at a time keeps the autosave of a data folder: the first
    -- to start holds a lock on it for as long as it runs; a second copy says
    -- so at start and leaves the autosave alone, so neither overwrites the
    -- other's patch unseen. A lock that cannot be made at all (a read-only
    -- folder, or a lock file that is a link or no plain file, which is never
    -- followed nor written) stops nothing: this copy says so once and
    -- autosaves without the lock.
    M.autosaveLock = nil
    M.autosaveHeldElsewhere = false
    function M.autosaveLockPath() return library.autosavePath() .. '.lock' end
    function M.takeAutosaveLock()
      if not patchFiles or not patchFiles.lock then return true end
      patchFiles.makeFolders(library.dataFolder())
      local lock, reason = patchFiles.lock(M.autosaveLockPath())
      if lock then
        M.autosaveLock = lock
        return true
      end
      if reason == 'held' then
        M.autosaveHeldElsewhere = true
        return false
      end
      io.stderr:write('Autosave: ' .. tostring(reason) .. ' The autosave runs without a lock.\n')
      return true
    end
    function M.releaseAutosaveLock()
      if M.autosaveLock then M.autosaveLock:release() end
      M.autosaveLock = nil
    end

    function M.autosave(force)
      if not M.autosaveEnabled() or M.restoringAutosave or M.autosaveHeldElsewhere then return end
      -- A load still waiting brings its name when it finishes: the next tick
      -- writes both.
      if M.pendingPatch and not force then return end
      local now = os.time()
      if not force and now - M.lastAutosaveTime < M.autosaveInterval then return end
      M.lastAutosaveTime = now
      M.autosaveMidi()
      local text = M.currentPatch()
      if not text then return end
      local named = M.autosaveNameRecord()
      if text == M.lastAutosaveText and named == M.lastAutosaveName then return end
      if patchFiles then patchFiles.makeFolders(library.dataFolder()) end
      if text ~= M.lastAutosaveText then
        local ok, reason = library.write(library.autosavePath(), text)
        if not ok then
          if reason ~= M.lastAutosaveFailure then
            M.lastAutosaveFailure = reason
            io.stderr:write('Autosave failed: ' .. tostring(reason) .. '\n')
          end
          return
        end
        M.lastAutosaveText = text
      end
      -- The name can change without the text (a load that finished after the
      -- text was written, a save under a new name).
      local record = nameRecordFile(named, M.lastAutosaveText)
      if library.write(library.autosavePath() .. '.name', record) then
        M.lastAutosaveName = named
      end
    end

    -- The MIDI settings and links beside the autosaved patch, written when
    -- they changed.
    function M.autosaveMidiPath() return library.autosavePath() .. '.midi' end
    function M.autosaveMidi()
      if M.lastAutosaveMidi == M.midiVersion then return end
      if patchFiles then patchFiles.makeFolders(library.dataFolder()) end
      if library.write(M.autosaveMidiPath(), M.encodeMidi()) then
        M.lastAutosaveMidi = M.midiVersion
      end
    end

    -- A broken autosave file is kept beside it under a new name.
    local function moveAutosaveAside()
      local path = library.autosavePath()
      local aside = path .. '.broken-' .. os.date('!%Y%m%d-%H%M%S')
      local ok = os.rename(path, aside)
      return ok and aside or nil
    end

    -- The longest name record, patch name and path taken back: longer ones
    -- are no record this program wrote (a file name has at most 255 bytes).
    M.longestNameRecord = 8192
    M.longestPatchName = 255

    -- The name record beside the autosave: the patch's name (as valid UTF-8),
    -- its file (nil when none), whether it had unsaved changes and the
    -- fingerprint of the file as last seen (nil when the record has none). A
    -- record that is not one brings the patch back as "Untitled", marked
    -- unsaved. Given the autosaved patch, a record whose fingerprint is not
    -- that patch's describes another one: it keeps its name and file but
    -- counts as unsaved. (Records of earlier versions have no fingerprint, or
    -- only the patch's, or fingerprints of size and Adler-32, which still
    -- count; those versions take a record with SHA-256 ones as describing
    -- another patch, restored unsaved.)
    function M.readAutosaveNameRecord(text, patch)
      if not text then return 'Untitled', nil, false end
      local p, n, rest = nil, nil, nil
      if #text <= M.longestNameRecord then
        p, n, rest = text:match('^([^\n]*)\n([^\n]*)\n?(.*)$')
      end
      if not p or #n > M.longestPatchName then
        io.stderr:write(string.format('Autosave: the name record (%d bytes) is not usable; the ' ..
          'patch is restored as "Untitled"\n', #text))
        return 'Untitled', nil, true
      end
      local mark, fingerprint, seen = rest:match('^([^\n]*)\n?([^\n]*)\n?(.*)$')
      local modified = mark == '1'
      if not library.isFingerprint(seen) then seen = nil end
      if patch and fingerprint ~= '' and not library.hasFingerprint(patch, fingerprint) then
        io.stderr:write('Autosave: the name record describes another patch than the one ' ..
          'autosaved; the patch is restored as unsaved\n')
        modified = true
      end
      return (n ~= '' and library.validText(n) or 'Untitled'), (p ~= '' and p or nil), modified,
        seen
    end

    -- At start in the standalone: the autosaved patch, if there is one.
    function M.restoreAutosave()
      if not M.autosaveEnabled() or not patchFiles then return end
      if not M.takeAutosaveLock() then
        notice('Autosave', 'Another copy of Quorvane RK-3 is running and keeps the autosaved ' ..
          'patch. This copy starts with the default patch and does not autosave: use Save As to ' ..
          'keep its patch.')
        return
      end
      -- Temporary files of a save that a kill cut short.
      if patchFiles.removeLeftTemporaries then
        for _, path in ipairs({ library.autosavePath(), library.autosavePath() .. '.name',
            M.autosaveMidiPath() }) do
          patchFiles.removeLeftTemporaries(path)
        end
      end
      local midi = library.read(M.autosaveMidiPath())
      if midi then
        M.decodeMidi(midi, 'autosave')
        io.stderr:write(string.format('Autosave: restored the MIDI settings (pitch-bend ' ..
          'range %d semitones, MIDI links: %d)\n', M.midiSettings.pitchBend, #M.midiLinks))
      end
      M.lastAutosaveMidi = M.midiVersion
      local path = library.autosavePath()
      local text, reason = library.read(path)
      if not text then
        if reason and not reason:find('No such file', 1, true) then
          local aside = moveAutosaveAside()
          notice('Autosave', 'The autosaved patch could not be read (' .. reason .. ').' ..
            (aside and (' It was kept as ' .. aside .. '.') or '') ..
            ' The default patch is loaded.')
        end
        return
      end
      local name, patchPath, modified, seen =
        M.readAutosaveNameRecord(library.read(path .. '.name'), text)
      -- Its file is taken as a host state's is: Save writes it without
      -- asking only when it still has the bytes last seen (or holds this
      -- patch).
      local load = context.takeRestoredFile(
        { kind = 'autosave', name = name, modified = modified, autosaved = text }, patchPath, text,
        seen)
      M.restoringAutosave = true
      M.requestPatchLoad(text, load)
    end

    -- After the load of the autosaved patch (answer: the engine's, 1 when it
    -- took the patch). Runs where the patch is loaded, with the engine held.
    function context.finishAutosaveLoad(load, answer)
      M.restoringAutosave = false
      -- What the autosave file holds, which the next name record describes
      -- (the running patch is written again if it reads back otherwise).
      M.lastAutosaveText = answer == 1 and load.autosaved or M.currentPatch()
      if answer == 1 then
        io.stderr:write('Autosave: restored the patch "' .. tostring(load.name) .. '"\n')
      else
        local aside = moveAutosaveAside()
        notice('Autosave', 'The autosaved patch could not be loaded: ' ..
          (M.lastLoadMessage or 'Unknown error') .. '.' ..
          (aside and (' It was kept as ' .. aside .. '.') or '') .. ' The default patch is loaded.')
      end
      -- Changes not saved before the autosave stay marked: the baseline is
      -- then the patch's file (or none).
      if answer == 1 and load.modified then M.baselineText = load.fileText or '' end
      M.lastAutosaveName = M.autosaveNameRecord()
    end
  end

  return autosave
end)
