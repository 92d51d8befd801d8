-- The editor's zoom: the choices the header offers and the one the user
-- picked last, kept per user in the data folder so that every new editor
-- (plug-in or standalone) opens at it.
local library = require 'patch_library'

return require('platform').guardModule('editor_zoom', function()
  local M = {}

  M.choices = { 0.75, 1, 1.25, 1.5, 2 }

  function M.path() return library.dataFolder() .. '/Editor Zoom.txt' end

  -- A zoom that is one of the choices, else nil (the file is the user's to
  -- edit and may hold anything).
  function M.valid(factor)
    for _, choice in ipairs(M.choices) do
      if factor == choice then return choice end
    end
    return nil
  end

  function M.label(factor) return string.format('%d%%', math.floor(factor * 100 + 0.5)) end

  -- The remembered zoom; 1 when none is stored or the file is unreadable.
  function M.load()
    local text = library.read(M.path())
    local factor = text and tonumber(text:match('^%s*([%d%.]+)'))
    return M.valid(factor) or 1
  end

  -- Remembers factor; true, or nil and the reason.
  function M.save(factor)
    if not M.valid(factor) then return nil, 'not a zoom of the editor' end
    if patchFiles then patchFiles.makeFolders(library.dataFolder()) end
    return library.write(M.path(), tostring(factor) .. '\n')
  end

  return M
end)
