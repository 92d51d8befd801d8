-- The global MIDI settings (pitch-bend range, modulation assignments, MPE,
-- high-resolution controllers) and the MIDI links made by MIDI learn: kept,
-- handed to the engine, and written to and read from text lines for the host
-- state and the autosave. Installed into the synth controller's module by
-- synth_controller.lua.
local platform = require 'platform'
local requests = require 'special_requests'
local library = require 'patch_library'

return platform.guardModule('midi_settings', function()
  local midiSettings = {}

  -- Adds the settings' fields and functions to M, the synth controller's
  -- module; context holds the controller's private functions (notice).
  function midiSettings.install(M, context)
    local notice = context.notice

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

    -- Lines of the MIDI part read at most, empty or not: a settings line and
    -- a link per parameter, with blank lines between them, fit many times
    -- over. Of each line only the first bytes are read: the lines written
    -- here are far shorter, a longer one is not understood. Of the text only
    -- the first midiBytesScanned bytes are looked at, so any layout (empty
    -- lines, one long line, short lines) costs no more than these bounds.
    -- The lines not read are counted as the bound counts them, empty or not:
    -- exactly when the text ends within those bytes, else "at least" the
    -- lines of them past the lines read (a line they cut counts once; a text
    -- they cut just after the lines read goes on with at least one). A line
    -- too long to read that runs past them is not understood, and nothing is
    -- said of what may follow it.
    M.midiLinesRead = 1000
    M.longestMidiLine = 200
    M.midiBytesScanned = 2 * 1024 * 1024

    -- The lines of text, empty or not, the last one with or without its
    -- newline, counted without a copy of any of it: each match of the gsub is
    -- a line, so the matches cover the whole text and nothing is left to
    -- copy; one more, empty, match comes at its end.
    local function countLines(text)
      local _, matches = text:gsub('[^\n]*\n?', '')
      return matches - 1
    end

    -- Reads lines of encodeMidi: settings out of range are limited, links
    -- that cannot be made are dropped, each with a message. A text without
    -- settings leaves them alone. However large the text and whatever its
    -- layout, only its first midiBytesScanned bytes are looked at (copied
    -- once, scanned twice at most), and only the lines read (each cut to its
    -- bound) are matched.
    function M.decodeMidi(text, where)
      if type(text) ~= 'string' then return end
      local problems = {}
      local settings, links = nil, {}
      local cut = #text > M.midiBytesScanned
      if cut then text = text:sub(1, M.midiBytesScanned) end
      local linesRead, unread = 0, 0
      local from, size = 1, #text
      while from <= size and linesRead < M.midiLinesRead do
        local newline = text:find('\n', from, true)
        -- A line the cut ends within its bound is not known whole: not read.
        if not newline and cut and size - from < M.longestMidiLine then break end
        newline = newline or size + 1
        linesRead = linesRead + 1
        if newline > from then
          local line = text:sub(from, math.min(newline - 1, from + M.longestMidiLine - 1))
          local whole = newline - from <= M.longestMidiLine
          local kind, rest = line:match('^(%w+)%s*(.*)$')
          local words = {}
          for w in (rest or ''):gmatch('%S+') do words[#words + 1] = w end
          if whole and kind == 'midiSettings' and #words == 5 then
            settings = {
              pitchBend = settingInRange(words[1], 0, M.pitchBendLimit, 'Pitch-bend range', problems),
              mod1 = settingInRange(words[2], 0, 128, 'Modulation assignment', problems),
              mod2 = settingInRange(words[3], 0, 128, 'Modulation assignment', problems),
              mpe = words[4] == '1',
              highResCC = words[5] == '1',
            }
          elseif whole and kind == 'midiLink' and #words == 3 then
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
              problems[#problems + 1] = 'the MIDI link "' .. library.cutText(line, 60) ..
                '" was left out'
            end
          else
            problems[#problems + 1] = 'the line "' .. library.cutText(line, 60) ..
              '" was not understood'
          end
        end
        from = newline + 1
      end
      if from <= size then
        -- The lines before from are those read, each ended by its newline.
        unread = countLines(text) - linesRead
      elseif cut and from == size + 1 then
        -- The lines read end where the cut does: the text goes on with a line.
        unread = 1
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
          summary = (summary ~= '' and (summary .. '; ') or '') .. (cut and 'at least ' or '') ..
            unread .. ' more lines were not read'
        end
        notice('MIDI Settings', 'Some MIDI settings of the ' .. where ..
          ' could not be used as they were: ' .. summary .. '.')
      end
    end
  end

  return midiSettings
end)
