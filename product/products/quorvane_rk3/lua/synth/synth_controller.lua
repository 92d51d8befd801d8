-- The synth controller script: keeps the plug-in state (the running patch),
-- describes the host parameters, answers the data folders and routes the
-- GUI's messages. Native code reaches it through the functions of the
-- global table callbacks.
local platform = require 'platform'
local library = require 'patch_library'

return platform.guardModule('synth_controller', function()
  local M = {}

  -- Engine requests for the patch text.
  local kGetPatchText = 2300
  local kLoadPatchText = 2400
  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = 134

  -- State chunk: a header line of our own, then the patch text.
  --   "QRK3STATE <version> <patch byte count>\n" .. patch
  M.stateMagic = 'QRK3STATE'
  M.stateVersion = 1

  function M.encodeState(patch)
    return string.format('%s %d %d\n', M.stateMagic, M.stateVersion, #patch) .. patch
  end

  -- The patch text of a chunk, or nil and the reason.
  function M.decodeState(bytes)
    if type(bytes) ~= 'string' then return nil, 'no state' end
    local magic, version, size, rest = bytes:match('^(%w+) (%d+) (%d+)\n()')
    if magic ~= M.stateMagic then return nil, 'not a Quorvane RK-3 state' end
    version, size = tonumber(version), tonumber(size)
    if version > M.stateVersion then return nil, 'state of a newer version' end
    local patch = bytes:sub(rest)
    if #patch ~= size then return nil, 'state is truncated' end
    return patch
  end

  -- Host parameters: the indices the document links to module knobs, named
  -- after what they move and shown in its unit; the others are free slots
  -- the host still sees under a neutral name. The engine hands the
  -- parameter controller the host's 0..1 as it is, so every parameter keeps
  -- the range 0..1 and the formatter shows the knob's value the way the
  -- document maps 0..1 onto it (the tempo knob is exponential from 5 to 500
  -- BPM, the volume knob square with unity gain at its middle, the swing
  -- knob bipolar). Play has one name per half; the clock division shows its
  -- position.
  local function macro(n)
    return { name = 'Macro ' .. n, formatter = 'percent' }
  end
  local kLinkedParameters = {
    [1] = macro(1), [2] = macro(2), [3] = macro(3), [4] = macro(4),
    [5] = { name = 'Output Gain', formatter = 'gain in decibels (square)', formatterFactor = 2 },
    [6] = { name = 'Delay Amount', formatter = 'percent' },
    [7] = { name = 'Reverb Amount', formatter = 'percent' },
    [10] = { name = 'Tempo', formatter = 'bpm from 5 to 500' },
    [11] = { name = 'Play', index = { 'Off', 'On' } },
    [12] = { name = 'Swing', formatter = 'bipolar percent' },
    [13] = { name = 'Clock Division' },
  }
  M.hostParameterCount = 40

  -- The description of host parameter i (1-based) for SetParameterInfo.
  function M.parameterInfo(i)
    local linked = kLinkedParameters[i]
    if not linked then
      return { name = string.format('Parameter %d', i), min = 0, max = 1, mid = 0.5,
        canAutomate = false }
    end
    local info = { min = 0, max = 1, mid = 0.5, canAutomate = true }
    for key, value in pairs(linked) do info[key] = value end
    if info.index then info.formatterIndex = info.index end
    return info
  end

  -- Patch text waiting for the next safe context (with what it is: a file
  -- opened, a new patch, the autosave, a host state), and the last load's
  -- message.
  M.pendingPatch = nil
  M.pendingLoad = nil
  M.lastLoadMessage = nil
  M.loadCount = 0

  -- The patch as the user knows it: its name, its file (nil when it has
  -- none) and its text when it was last loaded or saved, against which the
  -- running patch counts as changed.
  M.patchName = 'Untitled'
  M.patchPath = nil
  M.baselineText = nil
  -- Loads that finished, for the GUI to report: { name, path, answer,
  -- message, kind }.
  M.finishedLoads = {}
  -- Notices for the user that the GUI shows once it runs.
  M.notices = {}
  M.patchListVersion = 0

  -- Undo history across a load: one step that restores the patch before it.
  local function undoManager()
    return quorvaneSynth and quorvaneSynth.undoRedoManager
  end

  -- The running patch (or the one about to be loaded) as Llon text.
  function M.currentPatch()
    if M.pendingPatch then return M.pendingPatch end
    local text, answer = synth.specialRequestReturningString(kGetPatchText)
    if answer ~= 1 then return nil end
    return text
  end

  -- GUI messages: "<kind>\n<payload>"; handlers by kind.
  M.messageHandlers = {}
  function M.sendToGUI(kind, payload)
    if zyqGUICommunicationInterface and zyqGUICommunicationInterface.send then
      zyqGUICommunicationInterface.send(kind .. '\n' .. (payload or ''))
    end
  end

  M.messageHandlers['getPatch'] = function()
    M.sendToGUI('patch', M.currentPatch() or '')
  end
  M.messageHandlers['loadPatch'] = function(payload)
    M.requestPatchLoad(payload)
  end
  M.messageHandlers['ping'] = function(payload)
    M.sendToGUI('pong', payload)
  end

  -- load: nil for a host state, else { kind = 'open' | 'new' | 'autosave',
  -- name = , path = }.
  function M.requestPatchLoad(patch, load)
    M.pendingPatch = patch
    M.pendingLoad = load
    synth.setDSPAtomicSlot(kSafeRequestSlot, 1)
  end

  -- Whether the running patch differs from the one last loaded or saved.
  function M.isModified()
    if M.pendingPatch then return false end
    local text = M.currentPatch()
    return text ~= nil and M.baselineText ~= nil and text ~= M.baselineText
  end

  -- Reads a patch file and asks for its load; nil and the reason when the
  -- file cannot be read (the running patch stays).
  function M.openPatchFile(path)
    local text, reason = library.read(path)
    if not text then return nil, reason end
    M.requestPatchLoad(text, { kind = 'open', name = library.nameOfPath(path), path = path })
    return true
  end

  -- A new patch: the one a fresh instance starts with.
  function M.newPatch()
    M.requestPatchLoad(M.defaultPatch or '', { kind = 'new', name = 'Untitled' })
  end

  -- Saves the running patch to path; true, or nil and the reason (the file
  -- there stays as it was).
  function M.savePatchFile(path)
    local text = M.currentPatch()
    if not text then return nil, 'The running patch could not be read.' end
    local ok, reason = library.write(path, text)
    if not ok then return nil, reason end
    M.patchName, M.patchPath, M.baselineText = library.nameOfPath(path), path, text
    M.patchListVersion = M.patchListVersion + 1
    return true
  end

  -- The standalone keeps the running patch in its autosave file: written
  -- within a few seconds after a change and when the instance closes.
  M.autosaveInterval = 2
  M.lastAutosaveText = nil
  M.lastAutosaveTime = 0
  function M.autosaveEnabled() return ZYQ_IS_STANDALONE == true end

  function M.autosave(force)
    if not M.autosaveEnabled() or M.restoringAutosave then return end
    local now = os.time()
    if not force and now - M.lastAutosaveTime < M.autosaveInterval then return end
    M.lastAutosaveTime = now
    local text = M.currentPatch()
    if not text or text == M.lastAutosaveText then return end
    if patchFiles then patchFiles.makeFolders(library.dataFolder()) end
    local ok, reason = library.write(library.autosavePath(), text)
    if ok then
      M.lastAutosaveText = text
      -- The patch's file, name and unsaved mark, so that they come back
      -- with it.
      library.write(library.autosavePath() .. '.name', (M.patchPath or '') .. '\n' ..
        M.patchName .. '\n' .. (M.isModified() and '1' or '0'))
    elseif reason ~= M.lastAutosaveFailure then
      M.lastAutosaveFailure = reason
      io.stderr:write('Autosave failed: ' .. tostring(reason) .. '\n')
    end
  end

  -- A broken autosave file is kept beside it under a new name.
  local function moveAutosaveAside()
    local path = library.autosavePath()
    local aside = path .. '.broken-' .. os.date('!%Y%m%d-%H%M%S')
    local ok = os.rename(path, aside)
    return ok and aside or nil
  end

  local function notice(title, text)
    M.notices[#M.notices + 1] = { title = title, text = text }
    io.stderr:write(title .. ': ' .. text .. '\n')
  end

  -- At start in the standalone: the autosaved patch, if there is one.
  function M.restoreAutosave()
    if not M.autosaveEnabled() or not patchFiles then return end
    local path = library.autosavePath()
    local text, reason = library.read(path)
    if not text then
      if reason and not reason:find('No such file', 1, true) then
        local aside = moveAutosaveAside()
        notice('Autosave', 'The autosaved patch could not be read (' .. reason .. ').' ..
          (aside and (' It was kept as ' .. aside .. '.') or '') .. ' The default patch is loaded.')
      end
      return
    end
    local name, patchPath, modified = 'Untitled', nil, false
    local named = library.read(path .. '.name')
    if named then
      local p, n, m = named:match('^([^\n]*)\n([^\n]*)\n?(.*)$')
      if n and n ~= '' then name = n end
      if p and p ~= '' then patchPath = p end
      modified = m == '1'
    end
    M.restoringAutosave = true
    M.requestPatchLoad(text,
      { kind = 'autosave', name = name, path = patchPath, modified = modified })
  end

  callbacks = callbacks or {}

  function callbacks.initialize()
    M.initialized = true
    -- What New loads, and the first baseline.
    M.defaultPatch = M.currentPatch()
    M.baselineText = M.defaultPatch
    M.lastAutosaveText = M.defaultPatch
    M.restoreAutosave()
  end

  function callbacks.initMultiParameterController(controller)
    M.parameterController = controller
    for i = 1, M.hostParameterCount do
      controller:SetParameterInfo(i, M.parameterInfo(i))
    end
    controller:NotifyParameterInfoChanged()
  end

  function callbacks.idle() end

  -- The editor's scale when it opens: the zoom the user chose last.
  function callbacks.getScaleFactor()
    return require('editor_zoom').load()
  end

  -- Runs with the engine held: the only place where the patch is replaced.
  -- A load the user asked for is one undo step; a host state is none.
  function callbacks.safe()
    local patch = M.pendingPatch
    if not patch then return end
    local load = M.pendingLoad
    M.pendingPatch, M.pendingLoad = nil, nil
    local manager = load and load.kind ~= 'autosave' and undoManager()
    if manager then manager:BeginFullPatchCommand('Load Patch') end
    local message, answer = synth.specialRequestReturningString(kLoadPatchText, patch)
    if manager then
      if answer == 1 then
        manager:FinalizeFullPatchCommand('Load Patch', '')
      else
        manager:CancelFullPatchCommand()
      end
    end
    M.loadCount = M.loadCount + 1
    M.lastLoadMessage = (message ~= '' and message) or nil
    M.lastLoadAnswer = answer
    if answer == 1 then
      if load then M.patchName, M.patchPath = load.name, load.path end
      M.baselineText = M.currentPatch()
    end
    if load and load.kind == 'autosave' then
      M.restoringAutosave = false
      M.lastAutosaveText = M.currentPatch()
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
      if answer == 1 and load.modified then
        M.baselineText = (load.path and library.read(load.path)) or ''
      end
    end
    if load and load.kind ~= 'autosave' then
      M.finishedLoads[#M.finishedLoads + 1] = { name = load.name, path = load.path,
        answer = answer, message = M.lastLoadMessage, kind = load.kind }
    end
    M.sendToGUI('patchLoaded', tostring(answer))
  end

  function callbacks.handleDSPRequest(kind, value) end

  function callbacks.saveState()
    local patch = M.currentPatch()
    if not patch or patch == '' then return '' end
    M.savedPatch, M.savedRate = patch, synth.getSamplingRate()
    return M.encodeState(patch)
  end

  function callbacks.restoreState(bytes)
    local patch, reason = M.decodeState(bytes)
    if not patch then
      M.lastLoadMessage = reason
      return
    end
    -- A resume at another sample rate hands back the patch saved just before
    -- it: the engine has already brought the running patch to the new rate,
    -- and building it again would take and clear all its memory (its delay
    -- lines) a second time while the first still holds it.
    if not M.pendingPatch and patch == M.savedPatch and M.savedRate ~= synth.getSamplingRate()
        and patch == M.currentPatch() then
      M.savedPatch = nil
      return
    end
    -- A resume while a load waits hands that same text back: it keeps what
    -- it is (an autosave keeps its name and its failure handling).
    M.requestPatchLoad(patch, patch == M.pendingPatch and M.pendingLoad or nil)
  end

  function callbacks.instanceWillClose()
    M.pendingPatch = nil
    M.autosave(true)
  end

  function callbacks.getDataPath(kind)
    if kind == 'Fonts' or kind == 'Bitmaps' or kind == 'Modules' then
      return platform.dataPath(kind)
    end
    return nil
  end

  function callbacks.dispatchGUIMessage(message)
    local kind, payload = message:match('^([^\n]*)\n?(.*)$')
    local handler = M.messageHandlers[kind]
    if handler then handler(payload) end
  end

  return M
end)
