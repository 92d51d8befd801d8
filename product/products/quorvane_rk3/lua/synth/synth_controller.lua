-- The synth controller script: keeps the plug-in state (the running patch),
-- describes the host parameters, answers the data folders and routes the
-- GUI's messages. Native code reaches it through the functions of the
-- global table callbacks.
local platform = require 'platform'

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

  -- Host parameters: the indices the document links to module knobs; the
  -- others are free slots the host still sees.
  local kNamedParameters = {
    [1] = 'Macro 1', [2] = 'Macro 2', [3] = 'Macro 3', [4] = 'Macro 4',
    [5] = 'Output Gain', [6] = 'Delay Amount', [7] = 'Reverb Amount',
    [10] = 'Tempo', [11] = 'Play', [12] = 'Swing', [13] = 'Clock Division',
  }
  M.hostParameterCount = 40

  -- The description of host parameter i (1-based) for SetParameterInfo.
  function M.parameterInfo(i)
    local name = kNamedParameters[i]
    return {
      name = name or string.format('Parameter %d', i),
      min = 0, max = 1, mid = 0.5,
      canAutomate = name ~= nil,
    }
  end

  -- Patch text waiting for the next safe context, and the last load's
  -- message.
  M.pendingPatch = nil
  M.lastLoadMessage = nil
  M.loadCount = 0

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

  function M.requestPatchLoad(patch)
    M.pendingPatch = patch
    synth.setDSPAtomicSlot(kSafeRequestSlot, 1)
  end

  callbacks = callbacks or {}

  function callbacks.initialize()
    M.initialized = true
  end

  function callbacks.initMultiParameterController(controller)
    M.parameterController = controller
    for i = 1, M.hostParameterCount do
      controller:SetParameterInfo(i, M.parameterInfo(i))
    end
    controller:NotifyParameterInfoChanged()
  end

  function callbacks.idle() end

  -- Runs with the engine held: the only place where the patch is replaced.
  function callbacks.safe()
    local patch = M.pendingPatch
    if not patch then return end
    M.pendingPatch = nil
    local message, answer = synth.specialRequestReturningString(kLoadPatchText, patch)
    M.loadCount = M.loadCount + 1
    M.lastLoadMessage = (message ~= '' and message) or nil
    M.lastLoadAnswer = answer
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
    M.requestPatchLoad(patch)
  end

  function callbacks.instanceWillClose()
    M.pendingPatch = nil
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
