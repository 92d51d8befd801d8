-- Where patch files live and how they are read and written: the factory
-- library in the product folder, the user's patches and the standalone's
-- autosave under the user data folder. Files go through the native table
-- patchFiles (size limit on reading, safe writing); paths are used as given,
-- the names shown of them are made valid UTF-8.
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

  -- Names from outside (file and folder names, a state's patch name) may
  -- hold any bytes; the toolkit takes only UTF-8. Each ill-formed sequence
  -- (its longest start that could begin a character) becomes one U+FFFD.
  local kReplacement = '\239\191\189'
  -- Second bytes allowed after each lead byte; any further ones are 80..BF.
  local function secondByteRange(lead)
    if lead >= 0xC2 and lead <= 0xDF then return 0x80, 0xBF, 1 end
    if lead == 0xE0 then return 0xA0, 0xBF, 2 end
    if lead == 0xED then return 0x80, 0x9F, 2 end
    if lead >= 0xE1 and lead <= 0xEF then return 0x80, 0xBF, 2 end
    if lead == 0xF0 then return 0x90, 0xBF, 3 end
    if lead >= 0xF1 and lead <= 0xF3 then return 0x80, 0xBF, 3 end
    if lead == 0xF4 then return 0x80, 0x8F, 3 end
    return nil
  end
  function M.validText(text)
    text = tostring(text)
    if not text:find('[\128-\255]') then return text end
    local parts, from, i, n = {}, 1, 1, #text
    while i <= n do
      local lead = text:byte(i)
      if lead < 0x80 then
        i = i + 1
      else
        local low, high, following = secondByteRange(lead)
        local length = 1
        while low and length <= following do
          local b = text:byte(i + length)
          if not b or b < low or b > high then break end
          length, low, high = length + 1, 0x80, 0xBF
        end
        if low and length > following then
          i = i + length
        else
          parts[#parts + 1] = text:sub(from, i - 1)
          parts[#parts + 1] = kReplacement
          i = i + length
          from = i
        end
      end
    end
    parts[#parts + 1] = text:sub(from)
    return table.concat(parts)
  end

  -- The patch name of a file path as it is shown: its name without folder
  -- and extension, as valid UTF-8 (the path itself stays as it is, to open
  -- the file).
  function M.nameOfPath(path)
    local name = tostring(path):match('([^/]*)$') or ''
    if name:sub(-#M.extension) == M.extension then name = name:sub(1, -#M.extension - 1) end
    return M.validText(name)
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

  -- What is at path, without opening it: nil when nothing, else 'file' (a
  -- regular file or a link to one), or 'folder' or 'other' and why a save
  -- leaves it alone.
  function M.entryAt(path)
    if not (patchFiles and patchFiles.entry) then return nil end
    return patchFiles.entry(path)
  end

  -- The fingerprint of a file's bytes (or of a patch text): its length in
  -- bytes and its SHA-256 digest, "<bytes> <64 hex digits>", computed
  -- natively (patchFiles.fingerprint).
  function M.fingerprint(text)
    return patchFiles.fingerprint(text)
  end
  -- Whether value is a fingerprint: of this shape, or of the one earlier
  -- versions wrote into host states and autosave records, "<bytes> <8 hex
  -- digits>" (the length and the Adler-32 checksum), which still counts.
  local kFingerprintPatterns = {
    '^%d+ ' .. string.rep('%x', 64) .. '$',
    '^%d+ %x%x%x%x%x%x%x%x$',
  }
  function M.isFingerprint(value)
    if type(value) ~= 'string' then return false end
    for _, pattern in ipairs(kFingerprintPatterns) do
      if value:find(pattern) then return true end
    end
    return false
  end
  -- Whether text has the fingerprint (of either shape; sizes first).
  function M.hasFingerprint(text, fingerprint)
    return M.isFingerprint(fingerprint) and patchFiles.hasFingerprint(text, fingerprint)
  end

  -- Writes a patch file safely; true, or nil and the reason. The folder is
  -- made first when it is the user folder. Nothing but a regular file (or a
  -- link to one) is ever replaced. With seen (the fingerprint of the bytes
  -- last read or written there, or false when there were none), the file is
  -- replaced only while it still holds them or is gone, checked once the new
  -- bytes wait complete beside it: when it does not, nothing is written and
  -- the third result is true. Written, it may still give a notice the user
  -- must read as the second result (another program's save that came at
  -- the same moment, kept under a hidden name the notice gives).
  function M.write(path, text, seen)
    if not patchFiles then return nil, 'Patch files are not available.' end
    if path:sub(1, #M.userFolder()) == M.userFolder() then M.ensureUserFolder() end
    if seen == nil then return patchFiles.write(path, text) end
    return patchFiles.write(path, text, seen)
  end

  -- A text from outside as valid UTF-8 of at most limit bytes, cut at a
  -- character's start, and whether it was cut. Only its first limit + 4
  -- bytes are read: a character or an ill-formed sequence is at most 4 bytes
  -- and becomes at least as many, so they settle every byte up to the one
  -- after the bound, and a huge text costs no more than a short one.
  function M.cutText(text, limit)
    text = M.validText(tostring(text):sub(1, limit + 4))
    if #text <= limit then return text, false end
    local cut = limit
    while cut > 0 and text:byte(cut + 1) >= 0x80 and text:byte(cut + 1) < 0xC0 do cut = cut - 1 end
    return text:sub(1, cut), true
  end

  -- A text from outside (a file's name, a load's message) as it is shown
  -- or logged: valid UTF-8, at most limit bytes, cut at a character's start
  -- and ended with an ellipsis when longer.
  function M.shortened(text, limit)
    local shown, cut = M.cutText(text, limit)
    if cut then return shown .. '\226\128\166' end
    return shown
  end

  -- Bounds of the folder walk: links may lead back to a folder already
  -- shown (a loop) or into a huge one.
  M.deepestFolder = 8
  M.mostFolders = 500
  M.mostPatches = 5000

  -- The patches under folder as a tree: { name, path, isFolder, children }.
  -- Each real folder is read once (a folder reached again through a link is
  -- left out), at most M.deepestFolder deep; the walk stops after
  -- M.mostFolders folders or M.mostPatches patches. The tree's field
  -- truncated says when a bound left something out (a folder deeper than
  -- M.deepestFolder that is not shown elsewhere in the tree, or any after
  -- the counts ran out).
  function M.tree(folder)
    local walk = { visited = {}, tooDeep = {}, folders = 0, patches = 0, truncated = false }
    local function visit(path, depth)
      local node = { name = M.nameOfPath(path), path = path, isFolder = true, children = {} }
      walk.folders = walk.folders + 1
      for _, entry in ipairs(patchFiles.list(path, M.extension)) do
        if walk.folders >= M.mostFolders or walk.patches >= M.mostPatches then
          walk.truncated = true
          break
        end
        if entry.isFolder then
          local real = entry.realPath or entry.path
          -- (A folder read already is a loop back: shown elsewhere. One
          -- past the depth bound may still be read later, through a shorter
          -- way: only one never read is left out.)
          if not walk.visited[real] then
            if depth >= M.deepestFolder then
              walk.tooDeep[real] = true
            else
              walk.visited[real] = true
              node.children[#node.children + 1] = visit(entry.path, depth + 1)
            end
          end
        else
          walk.patches = walk.patches + 1
          node.children[#node.children + 1] =
            { name = M.nameOfPath(entry.name), path = entry.path, isFolder = false }
        end
      end
      return node
    end
    if not patchFiles then
      return { name = M.nameOfPath(folder), path = folder, isFolder = true, children = {} }
    end
    walk.visited[patchFiles.realPath and patchFiles.realPath(folder) or folder] = true
    local root = visit(folder, 0)
    for real in pairs(walk.tooDeep) do
      if not walk.visited[real] then walk.truncated = true end
    end
    root.truncated = walk.truncated
    return root
  end

  return M
end)
