-- Where the product's files are, for installed and development runs, and the
-- guard that every product module runs its body in.
local platform = {}

-- Runs body (a function returning the module) and returns its result. An
-- error is written to the debug output with its traceback and raised again,
-- so a broken module is seen even where its require is not checked.
function platform.guardModule(name, body)
  local ok, result = xpcall(body, debug.traceback)
  if not ok then
    (debugPrint or print)(name .. ': ' .. tostring(result))
    error(result, 0)
  end
  return result
end

return platform.guardModule('platform', function()
  -- The folder that holds Fonts, Bitmaps and Modules: the development tree
  -- when the bootstrap chose one, else the installed product folder.
  function platform.productFolder()
    if DEV_ROOT then return DEV_ROOT end
    return PRODUCT_FOLDER or ((os.getenv('PROGRAMFILES') or '/opt') .. '/Kestrune Audio/Quorvane RK-3')
  end

  -- The data folder of a kind ("Fonts", "Bitmaps", "Modules").
  function platform.dataPath(kind)
    return platform.productFolder() .. '/' .. tostring(kind)
  end

  return platform
end)
