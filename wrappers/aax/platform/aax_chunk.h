// A plug-in chunk as the host stores it: a 56-byte header in native byte
// order, then fSize bytes of data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wrappers/aax/platform/aax_types.h"

struct AAX_SPlugInChunk {
  std::int32_t fSize;  // bytes in fData
  std::int32_t fVersion;
  AAX_CTypeID fManufacturerID;
  AAX_CTypeID fProductID;
  AAX_CTypeID fPlugInID;
  AAX_CTypeID fChunkID;
  unsigned char fName[32];
  char fData[1];  // fSize bytes
};

inline constexpr std::size_t kAAX_ChunkHeaderSize = offsetof(AAX_SPlugInChunk, fData);
static_assert(kAAX_ChunkHeaderSize == 56);
