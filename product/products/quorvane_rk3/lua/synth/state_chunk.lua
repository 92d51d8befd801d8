-- The plug-in's host state: the chunk the host saves with a project (its
-- format, read and written here) and the save and restore of the running
-- patch, its name and file and the MIDI settings through it. Installed into
-- the synth controller's module by synth_controller.lua.
local platform = require 'platform'
local library = require 'patch_library'

return platform.guardModule('state_chunk', function()
  local stateChunk = {}

  -- Adds the chunk's fields and functions to M, the synth controller's
  -- module; context holds the controller's private functions
  -- (loadPendingPatch) and receives takeRestoredFile, which the autosave's
  -- restore shares. Returns the host's two entry points, saveState and
  -- restoreState, for the callbacks.
  function stateChunk.install(M, context)
    -- State chunk: a header line of our own, then its parts, each as many
    -- bytes as the header says.
    --   version 1: "QRK3STATE 1 <patch bytes>\n" .. patch
    --   version 2: "QRK3STATE 2 <patch bytes> <MIDI bytes>\n" .. patch .. midi
    --   version 3: "QRK3STATE 3 <patch bytes> <name bytes> <MIDI bytes>\n" .. patch .. name
    --              .. midi
    -- patch: the patch text (a state without one is refused); midi: the lines
    -- of encodeMidi; name: what the editor shows of the patch, as lines
    --   "patchName <name>\n"      its name
    --   "patchFile <path>\n"      the file it was opened from or saved to, if any
    --   "patchFileSeen <fingerprint>\n"
    --                             that file's bytes as the instance last read or
    --                             wrote them (patch_library.fingerprint: size and
    --                             SHA-256; states of earlier versions hold size
    --                             and Adler-32, which still count. Those versions
    --                             read a SHA-256 one as none: their Save then
    --                             asks before writing the file)
    --   "patchUnsaved 1\n"        when it had changes not in that file
    -- A version 1 or 2 state is a patch without a name or file ("Untitled").
    M.stateMagic = 'QRK3STATE'
    M.stateVersion = 3

    -- Names and paths of a state are outside input: kept within these sizes
    -- before anything shows them.
    M.maxNameBytes = 255
    M.maxPathBytes = 4096
    -- A name part holds a few such lines: only its first bytes are read, so a
    -- huge one of any layout costs no more than a short one.
    M.maxNameRecordBytes = 8192

    -- text as valid UTF-8 without control characters, at most limit bytes,
    -- not cut inside a character. A name with other bytes is kept (and saved
    -- back) with each ill-formed sequence replaced by U+FFFD. Only the start
    -- of a long text is read (cutText).
    local function boundedText(text, limit)
      return (library.cutText(text, limit):gsub('%c', ' '))
    end
    M.boundedText = boundedText

    -- shown: { name = , path = (or nil), modified = , fingerprint = (or nil) }.
    function M.encodeNameRecord(shown)
      local lines = {
        'patchName ' .. boundedText(shown.name or 'Untitled', M.maxNameBytes) .. '\n',
      }
      local path = shown.path
      if path and #path <= M.maxPathBytes and not path:find('%c') then
        lines[#lines + 1] = 'patchFile ' .. path .. '\n'
        if shown.fingerprint then
          lines[#lines + 1] = 'patchFileSeen ' .. shown.fingerprint .. '\n'
        end
      end
      if shown.modified then lines[#lines + 1] = 'patchUnsaved 1\n' end
      return table.concat(lines)
    end

    -- The lines of encodeNameRecord as { name, path, modified, fingerprint };
    -- a name too long is cut, a path too long or with control characters left
    -- out, other lines ignored. Only the first maxNameRecordBytes are read: a
    -- line they cut gives at most a name (never a path cut short).
    function M.decodeNameRecord(text)
      local shown = { name = 'Untitled', modified = false }
      local function take(line, whole)
        local key, value = line:match('^(%w+) (.*)$')
        if key == 'patchName' then
          value = boundedText(value, M.maxNameBytes)
          if value:find('%S') then shown.name = value end
        elseif not whole then
          return
        elseif key == 'patchFile' and #value <= M.maxPathBytes and not value:find('%c') then
          shown.path = value
        elseif key == 'patchFileSeen' and library.isFingerprint(value) then
          shown.fingerprint = value
        elseif key == 'patchUnsaved' then
          shown.modified = value == '1'
        end
      end
      local lines, cutLine = tostring(text or ''), nil
      if #lines > M.maxNameRecordBytes then
        local head = lines:sub(1, M.maxNameRecordBytes)
        lines = head:match('^.*\n') or ''
        cutLine = head:sub(#lines + 1)
      end
      for line in lines:gmatch('[^\n]+') do take(line, true) end
      if cutLine then take(cutLine, false) end
      return shown
    end

    function M.encodeState(patch, midi, name)
      midi = midi or ''
      name = name or M.encodeNameRecord({ name = 'Untitled' })
      return string.format('%s %d %d %d %d\n', M.stateMagic, M.stateVersion, #patch, #name,
        #midi) .. patch .. name .. midi
    end

    -- The patch text of a chunk, its MIDI lines (nil in a version 1 chunk)
    -- and its name lines (nil before version 3), or nil and the reason.
    function M.decodeState(bytes)
      if type(bytes) ~= 'string' then return nil, 'no state' end
      local patch, midi, name
      if bytes:match('^(%w+) 3 ') == M.stateMagic then
        local size, nameSize, midiSize, rest = bytes:match('^%w+ 3 (%d+) (%d+) (%d+)\n()')
        if not rest then return nil, 'not a Quorvane RK-3 state' end
        size, nameSize, midiSize = tonumber(size), tonumber(nameSize), tonumber(midiSize)
        if #bytes - rest + 1 ~= size + nameSize + midiSize then return nil, 'state is truncated' end
        patch = bytes:sub(rest, rest + size - 1)
        -- (decodeNameRecord reads no more of it.)
        name = bytes:sub(rest + size, rest + size + math.min(nameSize, M.maxNameRecordBytes + 1) - 1)
        midi = bytes:sub(rest + size + nameSize)
      else
        local magic, version, size, midiSize, rest = bytes:match('^(%w+) (%d+) (%d+) ?(%d*)\n()')
        if magic ~= M.stateMagic then return nil, 'not a Quorvane RK-3 state' end
        version, size = tonumber(version), tonumber(size)
        if version > M.stateVersion then return nil, 'state of a newer version' end
        midiSize = tonumber(midiSize)
        if version >= 2 and not midiSize then return nil, 'not a Quorvane RK-3 state' end
        if #bytes - rest + 1 ~= size + (version >= 2 and midiSize or 0) then
          return nil, 'state is truncated'
        end
        patch = bytes:sub(rest, rest + size - 1)
        if version >= 2 then midi = bytes:sub(rest + size) end
      end
      -- The plug-in never saves a state without a patch: one is damaged, and
      -- loading it would replace the running patch by the default one.
      if not patch:find('%S') then return nil, 'state holds no patch' end
      return patch, midi, name
    end

    -- After the load of a host state: its MIDI settings and links hold only
    -- when its patch was taken; changes it had not saved stay marked (the
    -- baseline is then its file, or none).
    function M.finishStateLoad(load, answer)
      if answer ~= 1 then
        io.stderr:write('The saved state was not loaded: ' ..
          boundedText(M.lastLoadMessage or 'Unknown error', 200) .. '\n')
        return
      end
      if load.midi then M.decodeMidi(load.midi, 'saved state') end
      if load.modified then M.baselineText = load.fileText or '' end
    end

    -- The file named beside a restored patch (by a host state or the
    -- autosave's name record), taken into load, whose modified says whether
    -- the record had unsaved changes: the file is kept only when it is a
    -- patch file that can be read, so Save never writes over anything else;
    -- without it, Save asks for a name. The record may come from another
    -- machine or be older than its file: unless the file still has the bytes
    -- the record saw (seen, their fingerprint; records without one: unless
    -- it holds patch) and the record had no unsaved changes, the file stays
    -- unconfirmed (shown as unsaved, and Save asks before writing it).
    -- Returns load.
    function context.takeRestoredFile(load, path, patch, seen)
      if path and path:sub(1, 1) == '/' and path:sub(-#library.extension) == library.extension then
        load.fileText = library.read(path)
        if load.fileText then
          load.path = path
          load.fileFingerprint = library.fingerprint(load.fileText)
          local unchanged = load.fileText == patch or
            (seen ~= nil and library.hasFingerprint(load.fileText, seen))
          load.fileUnconfirmed = load.modified == true or not unchanged
        end
      end
      return load
    end

    -- What a host state of this patch text shows once loaded (see
    -- decodeNameRecord and takeRestoredFile).
    function M.stateLoad(nameLines, midi, patch)
      local shown = M.decodeNameRecord(nameLines)
      return context.takeRestoredFile(
        { kind = 'state', name = shown.name, modified = shown.modified, midi = midi }, shown.path,
        patch, shown.fingerprint)
    end

    -- The host's two entry points: the running patch as a chunk, and a
    -- chunk back.
    local hostState = {}

    function hostState.saveState()
      local patch = M.currentPatch()
      if not patch or patch == '' then return '' end
      M.savedPatch, M.savedRate = patch, synth.getSamplingRate()
      -- A host state still waiting is handed back as it came.
      local load = M.pendingPatch and M.pendingLoad
      local midi = (load and load.kind == 'state' and load.midi) or M.encodeMidi()
      return M.encodeState(patch, midi, M.encodeNameRecord(M.shownPatch()))
    end

    function hostState.restoreState(bytes)
      local patch, midi, nameLines = M.decodeState(bytes)
      if not patch then
        M.lastLoadMessage = midi
        io.stderr:write('The saved state was refused: ' .. tostring(midi) .. '\n')
        return
      end
      -- A resume at another sample rate hands back the patch saved just before
      -- it: the engine has already brought the running patch to the new rate,
      -- and building it again would take and clear all its memory (its delay
      -- lines) a second time while the first still holds it.
      if not M.pendingPatch and patch == M.savedPatch and M.savedRate ~= synth.getSamplingRate()
          and patch == M.currentPatch() then
        M.savedPatch = nil
        if midi then M.decodeMidi(midi, 'saved state') end
        return
      end
      -- A resume while a load waits hands that same text back: it keeps what
      -- it is (an autosave keeps its name and its failure handling). Anything
      -- else is a host state: its patch, name and file replace the shown ones,
      -- its MIDI settings and links come with its patch once that is taken.
      local load
      if patch == M.pendingPatch and M.pendingLoad then
        load = M.pendingLoad
      else
        load = M.stateLoad(nameLines, midi, patch)
      end
      if synth.isInSafeContext() then
        -- The engine is suspended (a host opening a project hands the state
        -- before it starts audio): the patch is loaded now, so the first
        -- blocks already play it.
        M.pendingPatch, M.pendingLoad = patch, load
        context.loadPendingPatch()
        return
      end
      M.requestPatchLoad(patch, load)
    end

    return hostState
  end

  return stateChunk
end)
