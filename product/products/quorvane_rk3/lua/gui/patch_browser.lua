-- The patch browser: a panel of the editor with the factory library and the
-- user's patches by folder, in the toolkit's tree view. A click on a patch
-- hands its path to onPatchChosen (the app opens it); refresh() reads the
-- folders again (after a save).
local platform = require 'platform'
local library = require 'patch_library'

return platform.guardModule('patch_browser', function()
  local M = {}

  M.visible = false
  M.view = nil
  M.onPatchChosen = nil
  M.chosen = {}  -- paths clicked, for tests
  M.bounds = { x = 0, y = 0, w = 0, h = 0 }

  -- Tree view look (colours 0xAARRGGBB).
  M.look = {
    itemHeight = 22,
    interSectionSpacing = 10,
    itemTextFontHeight = 13,
    titleTextFontHeight = 12,
    titleIsUpperCase = true,
    itemTextColor = 0xFFDCE4EC,
    titleTextColor = 0xFF8FA3B6,
    selectionColor = 0xFF3F6E93,
    backgroundColor = 0xFF1B222B,
    scrollBarColor = 0xFF4F5B68,
  }

  local function item(view, text, data, isContainer, isTitle)
    local it = view:NewItem()
    it.text = text
    it.data = data or ''
    it.isContainer = isContainer or false
    it.isTitle = isTitle or false
    return it
  end

  -- Items of a folder tree (patch_library.tree): folders open and hold
  -- their patches; a patch's data is its path.
  local function fill(view, node)
    local children = {}
    for _, child in ipairs(node.children) do
      if child.isFolder then
        local folder = item(view, child.name, '', true)
        folder.sub = fill(view, child)
        children[#children + 1] = folder
      else
        children[#children + 1] = item(view, child.name, child.path)
      end
    end
    return children
  end

  -- The last row of a section whose folder tree is too large or too deep
  -- to show whole.
  M.truncatedText = 'Too many patches: not all are shown'

  -- A section's title item over the tree of folder; emptyText is its only
  -- row when the folder holds nothing. (An item's sub reads back as a copy:
  -- the rows are set once, complete.)
  local function section(view, title, folder, emptyText)
    local titleItem = item(view, title, '', true, true)
    local tree = library.tree(folder)
    local rows = fill(view, tree)
    if #rows == 0 and emptyText then rows = { item(view, emptyText, '', false, false) } end
    if tree.truncated then rows[#rows + 1] = item(view, M.truncatedText, '', false, false) end
    titleItem.sub = rows
    return titleItem
  end

  -- The root: a "Factory" and a "User" section.
  function M.buildRoot(view)
    local root = item(view, 'Patches', '', true)
    root.sub = {
      section(view, 'Factory', library.factoryFolder()),
      section(view, 'User', library.userFolder(), 'Saved patches appear here'),
    }
    return root
  end

  function M.refresh()
    if not M.view then return end
    M.view:SetRoot(M.buildRoot(M.view), false)
  end

  function M.onEvent(event, record)
    if event ~= 'ItemClicked' or record == nil then return end
    local path = record.data
    if path == nil or path == '' then return end
    M.chosen[#M.chosen + 1] = path
    if M.onPatchChosen then M.onPatchChosen(path) end
  end

  -- Makes the hidden panel in the editor; nothing without the tree view
  -- class (no rack editor in this build).
  function M.create()
    if not (platformGUI and platformGUI.QuorvaneTreeView and platformGUI.getMainComponentRef) then
      return nil
    end
    local view = platformGUI.QuorvaneTreeView(M.look)
    view:SetParentUnsafe(platformGUI.getMainComponentRef())
    view:SetTreeViewCallback(function(event, record) M.onEvent(event, record) end)
    view:SetVisible(M.visible)
    M.view = view
    M.refresh()
    return view
  end

  function M.setBounds(x, y, w, h)
    M.bounds = { x = x, y = y, w = w, h = h }
    if M.view then M.view:SetBounds(x, y, w, h) end
  end

  function M.setVisible(visible)
    M.visible = visible and true or false
    if M.visible then M.refresh() end
    if M.view then M.view:SetVisible(M.visible) end
  end

  function M.destroy()
    if M.view then
      M.view:SetTreeViewCallback(nil)
      M.view:SetParentUnsafe(nil)
    end
    M.view = nil
  end

  return M
end)
