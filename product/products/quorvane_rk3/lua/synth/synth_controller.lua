-- The synth controller script: keeps the plug-in state (the running patch),
-- describes the host parameters, answers the data folders and routes the
-- GUI's messages. Native code reaches it through the functions of the
-- global table callbacks.
--
-- This file holds the running patch and its loads and wires the pieces
-- beside it into one module: the host state (state_chunk), the MIDI
-- settings and links (midi_settings), the host parameters
-- (host_parameters) and the standalone's autosave (autosave).
local platform = require 'platform'
local library = require 'patch_library'
local stateChunk = require 'state_chunk'
local midiSettings = require 'midi_settings'
local hostParameters = require 'host_parameters'
local autosave = require 'autosave'
local requests = require 'special_requests'

return platform.guardModule('synth_controller', function()
  local M = {}

  -- Engine requests for the patch text.
  local kGetPatchText = requests.kRequestGetPatchText
  local kLoadPatchText = requests.kRequestLoadPatchText
  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = requests.kSlotSafeRequest

  -- What the pieces share beyond the fields of M: functions private to
  -- this script (native code, the GUI and tests see M only).
  local context = {}

  local hostState = stateChunk.install(M, context)

  -- Notices carry texts from outside (load messages): each is bounded.
  M.longestNotice = 2000
  local function notice(title, text)
    text = library.shortened(text, M.longestNotice)
    M.notices[#M.notices + 1] = { title = title, text = text }
    io.stderr:write(title .. ': ' .. text .. '\n')
  end
  M.notice = notice
  context.notice = notice

  midiSettings.install(M, context)
  hostParameters.install(M)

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
  -- The fingerprint of the file's bytes as this instance last read them (an
  -- open, a restore) or wrote them (a save): a plain Save writes the file
  -- only while it still holds them, so it never replaces what another
  -- instance or program wrote there since unseen.
  M.patchFileFingerprint = nil
  -- True while the file came from a host state or the autosave without proof
  -- that it holds the shown patch (see takeRestoredFile), or a Save found it
  -- changed since (see savePatchFile): the patch shows as unsaved and Save
  -- asks before writing that file.
  M.patchFileUnconfirmed = false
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

  -- The shown patch's name, file and baseline before and after each load
  -- that is an undo step, under the step's caller string "load <n>", so that
  -- undo and redo across a load show (and Save writes) the patch's own file.
  -- The history is at most a hundred steps deep: older records are dropped.
  M.loadSteps = {}
  M.loadStepCount = 0
  local kKeptLoadSteps = 200

  local function shownRecord()
    return { name = M.patchName, path = M.patchPath, baseline = M.baselineText,
      unconfirmed = M.patchFileUnconfirmed, fingerprint = M.patchFileFingerprint }
  end

  -- One undo ('undo') or redo ('redo') step. A load's step brings back the
  -- name and file of the patch it shows; without its record the file is
  -- dropped, so Save asks for a name.
  function M.historyStep(kind)
    local manager = undoManager()
    if not manager then return end
    local caller
    if kind == 'undo' and manager:HasUndoItems() then
      caller = manager:Undo()
    elseif kind == 'redo' and manager:HasRedoItems() then
      caller = manager:Redo()
    end
    local id = caller and tonumber(caller:match('^load (%d+)$'))
    if not id then return end
    local step = M.loadSteps[id]
    local shown = step and step[kind == 'undo' and 'before' or 'after']
    if shown then
      M.patchName, M.patchPath, M.baselineText = shown.name, shown.path, shown.baseline
      M.patchFileUnconfirmed, M.patchFileFingerprint = shown.unconfirmed, shown.fingerprint
    else
      M.patchName, M.patchPath, M.baselineText = 'Untitled', nil, ''
      M.patchFileUnconfirmed, M.patchFileFingerprint = false, nil
    end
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

  -- load: { kind = 'open' | 'new' | 'autosave' | 'state', name = , path = },
  -- or nil for a patch text alone. A load with a file has fileFingerprint,
  -- that of the file's bytes as read. An autosave or a host state also has
  -- modified (it had unsaved changes), fileText, the text of its file when
  -- it has one, and fileUnconfirmed; a host state has midi, its MIDI lines,
  -- an autosave autosaved, the text of the autosave file.
  function M.requestPatchLoad(patch, load)
    M.pendingPatch = patch
    M.pendingLoad = load
    synth.setDSPAtomicSlot(kSafeRequestSlot, 1)
  end

  -- Whether the running patch differs from the one last loaded or saved, or
  -- its file is unconfirmed.
  function M.isModified()
    if M.pendingPatch then return false end
    if M.patchFileUnconfirmed then return true end
    local text = M.currentPatch()
    return text ~= nil and M.baselineText ~= nil and text ~= M.baselineText
  end

  -- The name, file and unsaved mark of the patch the editor shows, or of
  -- the one about to be loaded, whether Save must ask before writing that
  -- file, and the fingerprint of the file as last read or written:
  -- { name = , path = , modified = , unconfirmed = , fingerprint = }.
  function M.shownPatch()
    local load = M.pendingPatch and M.pendingLoad
    if load then
      local unconfirmed = load.fileUnconfirmed == true
      return { name = load.name or 'Untitled', path = load.path,
        modified = load.modified == true or unconfirmed, unconfirmed = unconfirmed,
        fingerprint = load.path and load.fileFingerprint }
    end
    return { name = M.patchName, path = M.patchPath, modified = M.isModified(),
      unconfirmed = M.patchFileUnconfirmed, fingerprint = M.patchPath and M.patchFileFingerprint }
  end

  -- The file Save writes: the one the shown patch was opened from or saved
  -- to (or nil).
  function M.fileOfShownPatch() return M.shownPatch().path end

  -- Reads a patch file and asks for its load; nil and the reason when the
  -- file cannot be read (the running patch stays).
  function M.openPatchFile(path)
    local text, reason = library.read(path)
    if not text then return nil, reason end
    M.requestPatchLoad(text, { kind = 'open', name = library.nameOfPath(path), path = path,
      fileFingerprint = library.fingerprint(text) })
    return true
  end

  -- A new patch: the one a fresh instance starts with.
  function M.newPatch()
    M.requestPatchLoad(M.defaultPatch or '', { kind = 'new', name = 'Untitled' })
  end

  -- Saves the running patch to path; true, or nil and the reason (the file
  -- there stays as it was). With asSeen (a plain Save of the shown patch's
  -- file), the file is replaced only while it still holds what this instance
  -- last read or wrote there, or is gone: the native write checks that once
  -- the new bytes wait complete beside it, immediately before they replace
  -- it. When it does not, nothing is written, the file counts as unconfirmed
  -- (shown unsaved, Save asks) and the third result is true. Saved, the
  -- second result may be a notice for the user: the patch is in the file,
  -- yet another program's save of the same moment could not be put back
  -- and was kept under a hidden name the notice gives.
  function M.savePatchFile(path, asSeen)
    local text = M.currentPatch()
    if not text then return nil, 'The running patch could not be read.' end
    local seen = nil
    if asSeen then seen = M.patchFileFingerprint or false end
    local ok, reason, changed = library.write(path, text, seen)
    if changed then
      M.patchFileUnconfirmed = true
      return nil, 'The file changed since it was opened or saved here.', true
    end
    if not ok then return nil, reason end
    M.patchName, M.patchPath, M.baselineText = library.nameOfPath(path), path, text
    M.patchFileUnconfirmed = false
    M.patchFileFingerprint = library.fingerprint(text)
    M.patchListVersion = M.patchListVersion + 1
    return true, reason
  end

  autosave.install(M, context)

  callbacks = callbacks or {}

  function callbacks.initialize()
    M.initialized = true
    -- What New loads, and the first baseline.
    M.defaultPatch = M.currentPatch()
    M.baselineText = M.defaultPatch
    M.lastAutosaveText = M.defaultPatch
    M.lastAutosaveName = M.autosaveNameRecord()
    M.restoreAutosave()
  end

  function callbacks.initMultiParameterController(controller)
    M.parameterController = controller
    for i = 1, M.hostParameterCount do
      controller:SetParameterInfo(i, M.parameterInfo(i))
    end
    controller:NotifyParameterInfoChanged()
  end

  function callbacks.idle() M.pollMidiLearn() end

  -- The editor's scale when it opens: the zoom the user chose last.
  function callbacks.getScaleFactor()
    return require('editor_zoom').load()
  end

  -- Loads the patch waiting, if any. Runs with the engine held (in the safe
  -- context, or while the engine is suspended): the only place where the
  -- patch is replaced. A load the user asked for is one undo step; a host
  -- state is none.
  local function loadPendingPatch()
    local patch = M.pendingPatch
    if not patch then return end
    local load = M.pendingLoad
    M.pendingPatch, M.pendingLoad = nil, nil
    local userLoad = load and load.kind ~= 'autosave' and load.kind ~= 'state'
    local manager = userLoad and undoManager()
    if manager then manager:BeginFullPatchCommand('Load Patch') end
    local before = shownRecord()
    local message, answer = synth.specialRequestReturningString(kLoadPatchText, patch)
    local step
    if manager then
      if answer == 1 then
        M.loadStepCount = M.loadStepCount + 1
        step = { before = before }
        M.loadSteps[M.loadStepCount] = step
        M.loadSteps[M.loadStepCount - kKeptLoadSteps] = nil
        manager:FinalizeFullPatchCommand('Load Patch', 'load ' .. M.loadStepCount)
      else
        manager:CancelFullPatchCommand()
      end
    end
    M.loadCount = M.loadCount + 1
    M.lastLoadMessage = (message ~= '' and message) or nil
    M.lastLoadAnswer = answer
    if answer == 1 then
      if load then
        M.patchName, M.patchPath = load.name, load.path
        M.patchFileUnconfirmed = load.fileUnconfirmed == true
        M.patchFileFingerprint = load.path and load.fileFingerprint
      end
      M.baselineText = M.currentPatch()
      if step then step.after = shownRecord() end
    end
    if load and load.kind == 'autosave' then context.finishAutosaveLoad(load, answer) end
    if load and load.kind == 'state' then M.finishStateLoad(load, answer) end
    if userLoad then
      M.finishedLoads[#M.finishedLoads + 1] = { name = load.name, path = load.path,
        answer = answer, message = M.lastLoadMessage, kind = load.kind }
    end
    M.sendToGUI('patchLoaded', tostring(answer))
  end
  context.loadPendingPatch = loadPendingPatch

  function callbacks.safe() loadPendingPatch() end

  function callbacks.handleDSPRequest(kind, value) end

  -- The host state's save and restore (state_chunk).
  callbacks.saveState = hostState.saveState
  callbacks.restoreState = hostState.restoreState

  function callbacks.instanceWillClose()
    M.pendingPatch = nil
    M.autosave(true)
    M.releaseAutosaveLock()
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
