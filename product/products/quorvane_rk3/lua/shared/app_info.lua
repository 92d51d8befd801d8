-- Facts about the product that both scripts and the plug-in shell read.
local platform = require 'platform'

return platform.guardModule('app_info', function()
  return {
    productName = 'Quorvane RK-3',
    vendorName = 'Kestrune Audio',
    -- The editor's size before the GUI script says otherwise.
    defaultViewWidth = 1200,
    defaultViewHeight = 760,
  }
end)
