# Stages the installed layout of the product folder from the development
# tree. Run with cmake -P and:
#   SOURCE            the development tree (product/)
#   DEST              the product folder to fill (emptied first, but for bin64)
#   PRODUCT_DIRECTORY the product's folder under SOURCE/products
#   FONT_DIR          the folder of the Roboto TTF files
#   GENERATED         optional: a folder whose Modules and Bitmaps (made by the
#                     panel maker) are copied in as well
if(NOT SOURCE OR NOT DEST OR NOT PRODUCT_DIRECTORY OR NOT FONT_DIR)
  message(FATAL_ERROR "StageProduct.cmake: SOURCE, DEST, PRODUCT_DIRECTORY and FONT_DIR are required")
endif()

# Everything but bin64, where the build puts the engine library.
file(GLOB old_entries "${DEST}/*")
foreach(entry ${old_entries})
  get_filename_component(entry_name "${entry}" NAME)
  if(NOT entry_name STREQUAL "bin64")
    file(REMOVE_RECURSE "${entry}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${DEST}/lua" "${DEST}/Fonts" "${DEST}/Bitmaps" "${DEST}/Modules" "${DEST}/Patches")
file(COPY "${SOURCE}/support.lua" DESTINATION "${DEST}")
# The modules common to every product first, so that a module of the
# product wins, as in the development tree's search order.
foreach(tree "${SOURCE}/common/lua" "${SOURCE}/products/${PRODUCT_DIRECTORY}/lua")
  if(EXISTS "${tree}")
    file(COPY "${tree}/" DESTINATION "${DEST}/lua")
  endif()
endforeach()
foreach(data Bitmaps Modules Fonts Patches)
  if(EXISTS "${SOURCE}/${data}")
    file(COPY "${SOURCE}/${data}/" DESTINATION "${DEST}/${data}")
  endif()
endforeach()
if(GENERATED)
  foreach(data Bitmaps Modules)
    if(EXISTS "${GENERATED}/${data}")
      file(COPY "${GENERATED}/${data}/" DESTINATION "${DEST}/${data}")
    endif()
  endforeach()
endif()
foreach(pair "Roboto-Bold.ttf:RobotoDroidBold.ttf" "Roboto-Medium.ttf:Roboto-Droid-Medium.ttf"
             "Roboto-Regular.ttf:Roboto-Droid-Regular.ttf")
  string(REPLACE ":" ";" names "${pair}")
  list(GET names 0 from)
  list(GET names 1 to)
  if(NOT EXISTS "${FONT_DIR}/${from}")
    message(FATAL_ERROR "StageProduct.cmake: missing font ${FONT_DIR}/${from} (fonts-roboto-unhinted)")
  endif()
  configure_file("${FONT_DIR}/${from}" "${DEST}/Fonts/${to}" COPYONLY)
endforeach()
