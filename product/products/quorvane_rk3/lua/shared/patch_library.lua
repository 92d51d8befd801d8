-- Where patch files live and how they are read and written: the factory
-- library in the product folder, the user's patches and the standalone's
-- autosave under the user data folder. Files go through the native table
-- patchFiles (size limit on reading, safe writing); names are used as given.
local platform = require 'platform'

return platform.guardModule('patch_library', function()
  local M = {}

  M.extension = '.rk3patch'
  M.filePatterns = '*' .. M.extension

  -- $XDG_DATA_HOME/Kestrune Audio/Quorvane RK-3 (~/.local/share when unset).
  function M.dataFolder()
    local base = os.getenv('XDG_DATA_HOME')
    if not base or base == '' or base:sub(1, 1) ~= '/' then
      base = (os.getenv('HOME') or '') .. '/.local/share'
    end
    return base .. '/Kestrune Audio/Quorvane RK-3'
  end

  function M.userFolder() return M.dataFolder() .. '/Patches' end
  function M.factoryFolder() return platform.productFolder() .. '/Patches/Factory' end
  function M.autosavePath() return M.dataFolder() .. '/Autosave' .. M.extension end

  -- Makes the user patch folder when missing; true, or nil and the reason.
  function M.ensureUserFolder()
    if not patchFiles then return nil, 'Patch files are not available.' end
    return patchFiles.makeFolders(M.userFolder())
  end

  -- The patch name of a file path: its name without folder and extension.
  function M.nameOfPath(path)
    local name = tostring(path):match('([^/]*)$') or ''
    if name:sub(-#M.extension) == M.extension then name = name:sub(1, -#M.extension - 1) end
    return name
  end

  function M.isFactoryPath(path)
    local factory = M.factoryFolder() .. '/'
    return path ~= nil and path:sub(1, #factory) == factory
  end

  -- A path the user typed, with the extension added when it has none.
  function M.withExtension(path)
    if path:sub(-#M.extension) == M.extension then return path end
    return path .. M.extension
  end

  -- The text of a patch file, or nil and the reason.
  function M.read(path)
    if not patchFiles then return nil, 'Patch files are not available.' end
    return patchFiles.read(path)
  end

  -- Writes a patch file safely; true, or nil and the reason. The folder is
  -- made first when it is the user folder.
  function M.write(path, text)
    if not patchFiles then return nil, 'Patch files are not available.' end
    if path:sub(1, #M.userFolder()) == M.userFolder() then M.ensureUserFolder() end
    return patchFiles.write(path, text)
  end

  -- The patches under folder as a tree: { name, path, isFolder, children }.
  -- Depth is bounded, so a link loop ends.
  function M.tree(folder, depth)
    depth = depth or 0
    local node = { name = M.nameOfPath(folder), path = folder, isFolder = true, children = {} }
    if not patchFiles or depth > 8 then return node end
    for _, entry in ipairs(patchFiles.list(folder, M.extension)) do
      if entry.isFolder then
        node.children[#node.children + 1] = M.tree(entry.path, depth + 1)
      else
        node.children[#node.children + 1] =
          { name = M.nameOfPath(entry.name), path = entry.path, isFolder = false }
      end
    end
    return node
  end

  return M
end)
