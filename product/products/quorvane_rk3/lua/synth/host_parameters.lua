-- The host parameters: how many the host sees, and the name, range and
-- display of each (those the document links to module knobs, and free
-- slots). Installed into the synth controller's module by
-- synth_controller.lua.
local platform = require 'platform'

return platform.guardModule('host_parameters', function()
  local hostParameters = {}

  -- Adds the parameters' fields and functions to M, the synth controller's
  -- module.
  function hostParameters.install(M)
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
  end

  return hostParameters
end)
