-- The editor's pop-up menus: how a menu is shown and its answer run, the
-- MIDI settings menu of the header's MIDI button and the MIDI learn menu of
-- a knob. Installed into the GUI script's module by app.lua.
local platform = require 'platform'

return platform.guardModule('menus', function()
  local menus = {}

  -- Adds the menus to M, the GUI script's module; context holds the
  -- script's private functions (synthSide).
  function menus.install(M, context)
    local synthSide = context.synthSide

    -- Menus: built as item lists for platformGUI.showContextMenu, whose
    -- callback receives the number of the chosen entry (numbered entries in
    -- the order they are met, sub-menus' entries first); M.menuActions keeps
    -- the function of each number. Tests read M.lastMenu and call
    -- M.chooseMenuEntry.
    function M.showMenu(items, actions)
      M.lastMenu, M.menuActions = items, actions
      if platformGUI and platformGUI.showContextMenu then
        platformGUI.showContextMenu(items, M.chooseMenuEntry,
          { minWidth = 180, font = M.smallFont })
      end
    end

    function M.chooseMenuEntry(number)
      local action = M.menuActions and M.menuActions[number]
      M.menuActions = nil
      if action then action() end
      if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
    end

    -- Item lists with actions: entry(text, action, checked, disabled) gives a
    -- numbered entry, menu(text, list) a sub-menu.
    local function menuBuilder()
      local actions = {}
      local b = { actions = actions }
      function b.entry(text, action, checked, disabled)
        actions[#actions + 1] = action
        return { text, id = #actions, checked = checked == true, disabled = disabled == true }
      end
      function b.menu(text, list) return { text, submenu = list } end
      return b
    end

    -- The controllers the modulation assignments offer (128: channel
    -- pressure).
    M.modulationChoices = {
      { 1, 'Mod Wheel (CC 1)' }, { 2, 'Breath (CC 2)' }, { 4, 'Foot (CC 4)' },
      { 11, 'Expression (CC 11)' }, { 74, 'Brightness (CC 74)' }, { 128, 'Channel Pressure' },
    }
    M.pitchBendChoices = { 1, 2, 3, 4, 5, 7, 12, 24, 36, 48 }

    -- The MIDI settings: pitch-bend range, the two modulation assignments,
    -- MPE, high-resolution controllers, and the MIDI links made by learning.
    function M.showMidiMenu()
      local s = synthSide()
      if not s then return end
      local settings = s.midiSettings
      local b = menuBuilder()
      local function set(changes) return function() s.setMidiSettings(changes) end end
      local bend = {}
      for _, n in ipairs(M.pitchBendChoices) do
        bend[#bend + 1] = b.entry(n .. (n == 1 and ' semitone' or ' semitones'),
          set({ pitchBend = n }), settings.pitchBend == n)
      end
      local function modulation(key)
        local list = {}
        for _, choice in ipairs(M.modulationChoices) do
          list[#list + 1] = b.entry(choice[2], set({ [key] = choice[1] }),
            settings[key] == choice[1], settings.mpe)
        end
        return list
      end
      local items = {
        { 'MIDI Settings' },
        b.menu('Pitch-Bend Range', bend),
        b.menu('Modulation 1', modulation('mod1')),
        b.menu('Modulation 2', modulation('mod2')),
        b.entry('MPE', set({ mpe = not settings.mpe }), settings.mpe),
        b.entry('High-Resolution CC', set({ highResCC = not settings.highResCC }),
          settings.highResCC, settings.mpe),
        { '-' },
        b.entry('Forget All MIDI Links', function()
          for _, link in ipairs(s.midiLinks) do s.forgetMidiLink(link.parameter) end
        end, false, #s.midiLinks == 0),
      }
      M.showMenu(items, b.actions)
    end

    -- A controller's name for menus.
    function M.controllerName(control)
      if control == 128 then return 'Channel Pressure' end
      if control == 129 then return 'Pitch Bend' end
      return 'CC ' .. control
    end

    -- The menu of a knob that a host parameter moves (parameter: 1-based).
    function M.showKnobMenu(parameter)
      local s = synthSide()
      if not s then return end
      local b = menuBuilder()
      local link = s.linkOf(parameter)
      local learning = s.learning == parameter
      local items = {
        b.entry(learning and 'MIDI Learn (move a controller)' or 'MIDI Learn', function()
          if learning then s.cancelMidiLearn() else s.startMidiLearn(parameter) end
        end, learning),
        b.entry(link and ('Forget MIDI Link (' .. M.controllerName(link.control) .. ')') or
          'Forget MIDI Link', function() s.forgetMidiLink(parameter) end, false, link == nil),
      }
      M.showMenu(items, b.actions)
    end
  end

  return menus
end)
