-- Whether the editor shows its on-screen keyboard, kept per user in the data
-- folder (beside the zoom) so that every new editor opens the same way.
local library = require 'patch_library'

return require('platform').guardModule('editor_keyboard', function()
  local M = {}

  function M.path() return library.dataFolder() .. '/Editor Keyboard.txt' end

  -- Shown unless the user hid it ("hidden" in the file); the file is the
  -- user's to edit and may hold anything.
  function M.load()
    local text = library.read(M.path())
    return not (text and text:match('^%s*hidden'))
  end

  -- Remembers shown; true, or nil and the reason.
  function M.save(shown)
    if patchFiles then patchFiles.makeFolders(library.dataFolder()) end
    return library.write(M.path(), (shown and 'shown' or 'hidden') .. '\n')
  end

  return M
end)
