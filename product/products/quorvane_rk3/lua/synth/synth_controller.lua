-- The synth controller script: keeps the plug-in state (the running patch),
-- describes the host parameters, answers the data folders and routes the
-- GUI's messages. Native code reaches it through the functions of the
-- global table callbacks.
local platform = require 'platform'
local library = require 'patch_library'
local requests = require 'special_requests'

return platform.guardModule('synth_controller', function()
  local M = {}

  -- Engine requests for the patch text.
  local kGetPatchText = requests.kRequestGetPatchText
  local kLoadPatchText = requests.kRequestLoadPatchText
  -- Slot through which a script asks for a safe context.
  local kSafeRequestSlot = requests.kSlotSafeRequest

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
  --   "patchUnsaved 1\n"        when it had changes not in that file
  -- A version 1 or 2 state is a patch without a name or file ("Untitled").
  M.stateMagic = 'QRK3STATE'
  M.stateVersion = 3

  -- Names and paths of a state are outside input: kept within these sizes
  -- before anything shows them.
  M.maxNameBytes = 255
  M.maxPathBytes = 4096

  -- text without control characters, at most limit bytes, not cut inside a
  -- UTF-8 character.
  local function boundedText(text, limit)
    text = tostring(text):gsub('%c', ' ')
    if #text <= limit then return text end
    local cut = limit
    while cut > 0 and text:byte(cut + 1) >= 0x80 and text:byte(cut + 1) < 0xC0 do
      cut = cut - 1
    end
    return text:sub(1, cut)
  end
  M.boundedText = boundedText

  -- shown: { name = , path = (or nil), modified = }.
  function M.encodeNameRecord(shown)
    local lines = { 'patchName ' .. boundedText(shown.name or 'Untitled', M.maxNameBytes) .. '\n' }
    local path = shown.path
    if path and #path <= M.maxPathBytes and not path:find('%c') then
      lines[#lines + 1] = 'patchFile ' .. path .. '\n'
    end
    if shown.modified then lines[#lines + 1] = 'patchUnsaved 1\n' end
    return table.concat(lines)
  end

  -- The lines of encodeNameRecord as { name, path, modified }; a name too
  -- long is cut, a path too long or with control characters left out, other
  -- lines ignored.
  function M.decodeNameRecord(text)
    local shown = { name = 'Untitled', modified = false }
    for line in tostring(text or ''):gmatch('[^\n]+') do
      local key, value = line:match('^(%w+) (.*)$')
      if key == 'patchName' then
        value = boundedText(value, M.maxNameBytes)
        if value:find('%S') then shown.name = value end
      elseif key == 'patchFile' and #value <= M.maxPathBytes and not value:find('%c') then
        shown.path = value
      elseif key == 'patchUnsaved' then
        shown.modified = value == '1'
      end
    end
    return shown
  end

  function M.encodeState(patch, midi, name)
    midi = midi or ''
    name = name or M.encodeNameRecord({ name = 'Untitled' })
    return string.format('%s %d %d %d %d\n', M.stateMagic, M.stateVersion, #patch, #name, #midi) ..
      patch .. name .. midi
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
      name = bytes:sub(rest + size, rest + size + nameSize - 1)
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

  -- The global MIDI settings: the pitch-bend range in semitones, the two
  -- modulation assignments (a controller number 0-127, or 128 for channel
  -- pressure), MPE and high-resolution controllers.
  M.pitchBendLimit = 48
  M.defaultMidiSettings = { pitchBend = 2, mod1 = 1, mod2 = 128, mpe = false, highResCC = false }
  M.midiSettings = {}
  for k, v in pairs(M.defaultMidiSettings) do M.midiSettings[k] = v end
  -- MIDI links: { control = 0-129, channel = 1-16 or nil for any,
  -- parameter = 1-based host parameter }, one per parameter.
  M.midiLinks = {}
  -- The host parameter waiting for its controller (MIDI learn), or nil.
  M.learning = nil
  M.midiVersion = 0

  -- Notices carry texts from outside (load messages): each is bounded.
  M.longestNotice = 2000
  local function notice(title, text)
    text = library.shortened(text, M.longestNotice)
    M.notices[#M.notices + 1] = { title = title, text = text }
    io.stderr:write(title .. ': ' .. text .. '\n')
  end
  M.notice = notice

  -- An integer in lo..hi from a setting read back (a state, the autosave);
  -- a value out of range is clamped, one that is no number refused.
  local function settingInRange(value, lo, hi, name, problems)
    local n = tonumber(value)
    if n == nil or n ~= n then
      problems[#problems + 1] = name .. ' "' .. tostring(value) .. '" is not a number'
      return nil
    end
    local clamped = math.max(lo, math.min(hi, math.floor(n + 0.5)))
    if clamped ~= n then
      problems[#problems + 1] = name .. ' ' .. tostring(value) .. ' was limited to ' .. clamped
    end
    return clamped
  end

  -- Hands the settings to the engine.
  function M.applyMidiSettings()
    local s = M.midiSettings
    if quorvaneSynth and quorvaneSynth.setGlobalMidiSettings then
      quorvaneSynth.setGlobalMidiSettings({
        pitchBendRange = s.pitchBend / 12, mod1 = s.mod1, mod2 = s.mod2,
        mpeEnabled = s.mpe, supportsHighResCC = s.highResCC,
      })
    end
    M.midiVersion = M.midiVersion + 1
  end

  -- Changes some settings (a table with any of the keys of
  -- defaultMidiSettings); values out of range are limited. Returns the
  -- list of problems (empty when all were taken as given).
  function M.setMidiSettings(changes)
    local problems = {}
    local s = M.midiSettings
    if changes.pitchBend ~= nil then
      s.pitchBend = settingInRange(changes.pitchBend, 0, M.pitchBendLimit, 'Pitch-bend range',
        problems) or s.pitchBend
    end
    for _, key in ipairs({ 'mod1', 'mod2' }) do
      if changes[key] ~= nil then
        s[key] = settingInRange(changes[key], 0, 128, 'Modulation assignment', problems) or s[key]
      end
    end
    if changes.mpe ~= nil then s.mpe = changes.mpe == true end
    if changes.highResCC ~= nil then s.highResCC = changes.highResCC == true end
    M.applyMidiSettings()
    return problems
  end

  -- The MIDI map, made on first use.
  local function midiMap()
    if not synth or not synth.enableMIDILinks then return nil end
    if not synth.midiMapController then synth.enableMIDILinks() end
    return synth.midiMapController
  end

  -- The value a link gives for each MIDI data value: 0 to 1 over 0-127.
  local linkValues = {}
  for k = 0, 127 do linkValues[k + 1] = k / 127 end

  -- Puts the links into the MIDI map (everything else is dropped from it).
  function M.applyMidiLinks()
    local map = midiMap()
    if not map then return end
    map:RemoveAll()
    for _, link in ipairs(M.midiLinks) do
      map:Add(link.control, link.channel, link.parameter, linkValues)
    end
    map:Compact()
    M.midiVersion = M.midiVersion + 1
  end

  local function linkIndexOf(parameter)
    for i, link in ipairs(M.midiLinks) do
      if link.parameter == parameter then return i end
    end
    return nil
  end

  function M.linkOf(parameter)
    local i = linkIndexOf(parameter)
    return i and M.midiLinks[i] or nil
  end

  -- Binds a controller to a host parameter, replacing the parameter's link
  -- and any other parameter's link of the same controller and channel.
  function M.setMidiLink(parameter, control, channel)
    local kept = {}
    for _, link in ipairs(M.midiLinks) do
      if link.parameter ~= parameter and
          not (link.control == control and link.channel == channel) then
        kept[#kept + 1] = link
      end
    end
    kept[#kept + 1] = { control = control, channel = channel, parameter = parameter }
    M.midiLinks = kept
    M.applyMidiLinks()
  end

  function M.forgetMidiLink(parameter)
    if M.learning == parameter then M.learning = nil end
    local i = linkIndexOf(parameter)
    if not i then return false end
    table.remove(M.midiLinks, i)
    M.applyMidiLinks()
    return true
  end

  -- MIDI learn: the next controller moved after this call binds the
  -- parameter. The controller slot holds the last controller event of the
  -- audio side: id + value * 256 + channel * 65536 + 0x100000, plus
  -- 0x200000 for the second half of a high-resolution pair.
  local kControllerEventSlot = requests.kSlotControllerEvent
  function M.startMidiLearn(parameter)
    if type(parameter) ~= 'number' or parameter < 1 or parameter > M.hostParameterCount then
      return false
    end
    M.learning = math.floor(parameter)
    M.learnSeen = synth.getDSPAtomicSlot(kControllerEventSlot)
    return true
  end

  function M.cancelMidiLearn() M.learning = nil end

  function M.pollMidiLearn()
    if not M.learning then return end
    local event = synth.getDSPAtomicSlot(kControllerEventSlot)
    if event == M.learnSeen then return end
    M.learnSeen = event
    if event < 0x100000 or event >= 0x200000 then return end
    local control = event % 256
    if control >= 130 then return end
    local parameter = M.learning
    M.learning = nil
    M.setMidiLink(parameter, control, nil)
  end

  -- The settings and links as text lines, for the state and the autosave.
  function M.encodeMidi()
    local s = M.midiSettings
    local lines = { string.format('midiSettings %d %d %d %d %d\n', s.pitchBend, s.mod1, s.mod2,
      s.mpe and 1 or 0, s.highResCC and 1 or 0) }
    for _, link in ipairs(M.midiLinks) do
      lines[#lines + 1] = string.format('midiLink %d %d %d\n', link.control, link.channel or 0,
        link.parameter)
    end
    return table.concat(lines)
  end

  -- A list of problems as one sentence: the first few, then how many more.
  M.problemsShown = 5
  function M.problemSummary(problems)
    local shown = {}
    for i = 1, math.min(#problems, M.problemsShown) do shown[i] = problems[i] end
    local summary = table.concat(shown, '; ')
    if #problems > M.problemsShown then
      summary = summary .. '; and ' .. (#problems - M.problemsShown) .. ' more'
    end
    return summary
  end

  -- Lines of the MIDI part read at most: a settings line and a link per
  -- parameter fit many times over; the rest of a longer text is counted as
  -- not understood, unread.
  M.midiLinesRead = 1000

  -- Reads lines of encodeMidi: settings out of range are limited, links
  -- that cannot be made are dropped, each with a message. A text without
  -- settings leaves them alone.
  function M.decodeMidi(text, where)
    if type(text) ~= 'string' then return end
    local problems = {}
    local settings, links = nil, {}
    local linesRead = 0
    local unread = 0
    for line, after in text:gmatch('([^\n]+)()') do
      linesRead = linesRead + 1
      if linesRead > M.midiLinesRead then
        local rest = text:sub(after)
        unread = 1 + select(2, rest:gsub('\n[^\n]', ''))
        break
      end
      local kind, rest = line:match('^(%w+)%s*(.*)$')
      local words = {}
      for w in (rest or ''):gmatch('%S+') do words[#words + 1] = w end
      if kind == 'midiSettings' and #words == 5 then
        settings = {
          pitchBend = settingInRange(words[1], 0, M.pitchBendLimit, 'Pitch-bend range', problems),
          mod1 = settingInRange(words[2], 0, 128, 'Modulation assignment', problems),
          mod2 = settingInRange(words[3], 0, 128, 'Modulation assignment', problems),
          mpe = words[4] == '1',
          highResCC = words[5] == '1',
        }
      elseif kind == 'midiLink' and #words == 3 then
        local control, channel, parameter = tonumber(words[1]), tonumber(words[2]),
          tonumber(words[3])
        local valid = control and channel and parameter and control == math.floor(control) and
          control >= 0 and control < 130 and channel == math.floor(channel) and channel >= 0 and
          channel <= 16 and parameter == math.floor(parameter) and parameter >= 1 and
          parameter <= M.hostParameterCount
        if valid then
          links[#links + 1] = { control = control, channel = channel ~= 0 and channel or nil,
            parameter = parameter }
        else
          problems[#problems + 1] = 'the MIDI link "' .. line:sub(1, 60) .. '" was left out'
        end
      else
        problems[#problems + 1] = 'the line "' .. line:sub(1, 60) .. '" was not understood'
      end
    end
    if settings then
      local changes = {}
      for k, v in pairs(settings) do changes[k] = v end
      local s = M.midiSettings
      for k in pairs(M.defaultMidiSettings) do
        if changes[k] == nil then changes[k] = s[k] end
      end
      M.setMidiSettings(changes)
    end
    M.midiLinks = {}
    for _, link in ipairs(links) do
      if not linkIndexOf(link.parameter) then M.midiLinks[#M.midiLinks + 1] = link end
    end
    M.applyMidiLinks()
    if #problems > 0 or unread > 0 then
      local summary = M.problemSummary(problems)
      if unread > 0 then
        summary = (summary ~= '' and (summary .. '; ') or '') .. unread ..
          ' more lines were not read'
      end
      notice('MIDI Settings', 'Some MIDI settings of the ' .. where ..
        ' could not be used as they were: ' .. summary .. '.')
    end
  end

  -- Host parameters: the indices the document links to module knobs, named
  -- after what they move and shown in its unit; the others are free slots
  -- the host still sees under a neutral name. The engine hands the
  -- parameter controller the host's 0..1 as it is, so every parameter keeps
  -- the range 0..1 and the formatter shows the knob's value the way the
  -- document maps 0..1 onto it (the tempo knob is exponential from 5 to 500
  -- BPM, the volume knob square with unity gain at its middle, the swing
  -- knob bipolar). Play has one name per half; the clock division shows its
  -- step's name.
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
    -- (The clock's division steps; the host's 0..1 falls into seven equal
    -- shares, as the document maps it onto the switch.)
    [13] = { name = 'Clock Division',
      formatterIndex = { '1/4', '1/4T', '1/8', '1/8T', '1/16', '1/16T', '1/32' } },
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

  -- The shown patch's name, file and baseline before and after each load
  -- that is an undo step, under the step's caller string "load <n>", so that
  -- undo and redo across a load show (and Save writes) the patch's own file.
  -- The history is at most a hundred steps deep: older records are dropped.
  M.loadSteps = {}
  M.loadStepCount = 0
  local kKeptLoadSteps = 200

  local function shownRecord()
    return { name = M.patchName, path = M.patchPath, baseline = M.baselineText }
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
    else
      M.patchName, M.patchPath, M.baselineText = 'Untitled', nil, ''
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
  -- or nil for a patch text alone. An autosave or a host state also has
  -- modified (it had unsaved changes); a host state has midi, its MIDI lines,
  -- and fileText, the text of its file when it has one.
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

  -- The name, file and unsaved mark of the patch the editor shows, or of
  -- the one about to be loaded: { name = , path = , modified = }.
  function M.shownPatch()
    local load = M.pendingPatch and M.pendingLoad
    if load then
      return { name = load.name or 'Untitled', path = load.path, modified = load.modified == true }
    end
    return { name = M.patchName, path = M.patchPath, modified = M.isModified() }
  end

  -- The file Save writes: the one the shown patch was opened from or saved
  -- to (or nil).
  function M.fileOfShownPatch() return M.shownPatch().path end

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

  -- The patch's file, name and unsaved mark, kept beside the autosaved
  -- patch so that they come back with it.
  function M.autosaveNameRecord()
    return (M.patchPath or '') .. '\n' .. M.patchName .. '\n' .. (M.isModified() and '1' or '0')
  end

  -- One standalone at a time keeps the autosave of a data folder: the first
  -- to start holds a lock on it for as long as it runs; a second copy says
  -- so at start and leaves the autosave alone, so neither overwrites the
  -- other's patch unseen. A lock that cannot be made at all (a read-only
  -- folder) stops nothing: the autosave then fails as it would.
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
    io.stderr:write('Autosave: ' .. tostring(reason) .. '\n')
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
    if library.write(library.autosavePath() .. '.name', named) then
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

  -- The name record beside the autosave: the patch's name, its file (nil
  -- when none) and whether it had unsaved changes. A record that is not one
  -- brings the patch back as "Untitled", marked unsaved.
  function M.readAutosaveNameRecord(text)
    if not text then return 'Untitled', nil, false end
    local p, n, m = nil, nil, nil
    if #text <= M.longestNameRecord then p, n, m = text:match('^([^\n]*)\n([^\n]*)\n?(.*)$') end
    if not p or #n > M.longestPatchName then
      io.stderr:write(string.format('Autosave: the name record (%d bytes) is not usable; the ' ..
        'patch is restored as "Untitled"\n', #text))
      return 'Untitled', nil, true
    end
    return (n ~= '' and n or 'Untitled'), (p ~= '' and p or nil), m == '1'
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
      io.stderr:write(string.format('Autosave: restored the MIDI settings (pitch-bend range %d ' ..
        'semitones, MIDI links: %d)\n', M.midiSettings.pitchBend, #M.midiLinks))
    end
    M.lastAutosaveMidi = M.midiVersion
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
    local name, patchPath, modified = M.readAutosaveNameRecord(library.read(path .. '.name'))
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
      if load then M.patchName, M.patchPath = load.name, load.path end
      M.baselineText = M.currentPatch()
      if step then step.after = shownRecord() end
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
      M.lastAutosaveName = M.autosaveNameRecord()
    end
    if load and load.kind == 'state' then M.finishStateLoad(load, answer) end
    if userLoad then
      M.finishedLoads[#M.finishedLoads + 1] = { name = load.name, path = load.path,
        answer = answer, message = M.lastLoadMessage, kind = load.kind }
    end
    M.sendToGUI('patchLoaded', tostring(answer))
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

  -- What a host state shows once loaded (see decodeNameRecord): its file is
  -- kept only when it is a patch file that can be read, so Save never
  -- writes over anything else; without it, Save asks for a name.
  function M.stateLoad(nameLines, midi)
    local shown = M.decodeNameRecord(nameLines)
    local load = { kind = 'state', name = shown.name, modified = shown.modified, midi = midi }
    local path = shown.path
    if path and path:sub(1, 1) == '/' and path:sub(-#library.extension) == library.extension then
      load.fileText = library.read(path)
      if load.fileText then load.path = path end
    end
    return load
  end

  function callbacks.safe() loadPendingPatch() end

  function callbacks.handleDSPRequest(kind, value) end

  function callbacks.saveState()
    local patch = M.currentPatch()
    if not patch or patch == '' then return '' end
    M.savedPatch, M.savedRate = patch, synth.getSamplingRate()
    -- A host state still waiting is handed back as it came.
    local load = M.pendingPatch and M.pendingLoad
    local midi = (load and load.kind == 'state' and load.midi) or M.encodeMidi()
    return M.encodeState(patch, midi, M.encodeNameRecord(M.shownPatch()))
  end

  function callbacks.restoreState(bytes)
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
      load = M.stateLoad(nameLines, midi)
    end
    if synth.isInSafeContext() then
      -- The engine is suspended (a host opening a project hands the state
      -- before it starts audio): the patch is loaded now, so the first
      -- blocks already play it.
      M.pendingPatch, M.pendingLoad = patch, load
      loadPendingPatch()
      return
    end
    M.requestPatchLoad(patch, load)
  end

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
