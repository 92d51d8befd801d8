-- Support script of the installed product. The bootstrap runs it once per
-- Lua state: it makes the product's script modules requirable from the
-- product folder and names that folder for the data look-ups.
local ok, failure = xpcall(function()
  -- os.getenv answers PROGRAMFILES with the install root once libzyq is set up.
  local folder = (os.getenv('PROGRAMFILES') or '/opt') .. '/Kestrune Audio/Quorvane RK-3'
  PRODUCT_FOLDER = folder
  local scripts = folder .. '/lua'
  package.path = scripts .. '/?.lua;' .. scripts .. '/gui/?.lua;' .. scripts .. '/synth/?.lua;' ..
    scripts .. '/shared/?.lua;' .. package.path
end, debug.traceback)
if not ok then
  (debugPrint or print)('support.lua: ' .. tostring(failure))
  error(failure, 0)
end
