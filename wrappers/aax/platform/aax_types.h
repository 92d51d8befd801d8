// Our own small AAX platform layer: the types, result codes and constants
// that the AAX plug-in and a host exchange. No AAX host exists on Linux; the
// layer holds only what the plug-in needs of the platform, and our test host
// speaks it from the other side.
#pragma once

#include <cstdint>

using AAX_Result = std::int32_t;
// A four-character code, first character in the most significant byte.
using AAX_CTypeID = std::uint32_t;
// A parameter identifier: a NUL-terminated text.
using AAX_CParamID = const char*;
// The kind of a procedure a description registers (a NUL-terminated text).
using AAX_CProcPtrID = const char*;

inline constexpr AAX_Result AAX_SUCCESS = 0;
inline constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_ID = -20001;
inline constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
inline constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_INDEX = -20006;
inline constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20007;
inline constexpr AAX_Result AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008;
inline constexpr AAX_Result AAX_ERROR_UNIMPLEMENTED = -20011;

constexpr AAX_CTypeID AAX_FourCC(const char (&text)[5]) {
  return static_cast<AAX_CTypeID>(static_cast<unsigned char>(text[0])) << 24 |
         static_cast<AAX_CTypeID>(static_cast<unsigned char>(text[1])) << 16 |
         static_cast<AAX_CTypeID>(static_cast<unsigned char>(text[2])) << 8 |
         static_cast<AAX_CTypeID>(static_cast<unsigned char>(text[3]));
}

// Stem formats: the channel count sits in the low 12 bits.
enum AAX_EStemFormat : std::uint32_t {
  AAX_eStemFormat_None = 0,
  AAX_eStemFormat_Mono = (1u << 16) | 1u,
  AAX_eStemFormat_Stereo = (2u << 16) | 2u,
};
constexpr std::uint32_t AAX_StemChannelCount(std::uint32_t format) {
  return format & 0xFFFu;
}

// Plug-in categories of a description.
inline constexpr std::uint32_t AAX_ePlugInCategory_SWGenerators = 0x800;
inline constexpr std::uint32_t AAX_ePlugInCategory_Effect = 0x2000;

// Procedure kinds of a description.
inline constexpr char kAAX_ProcPtrID_Create_EffectParameters[] = "Create_EffectParameters";
inline constexpr char kAAX_ProcPtrID_Create_EffectGUI[] = "Create_EffectGUI";

// Native view types of a view container. On Linux the HWND type carries an
// X11 window id.
enum AAX_EViewContainer_Type : std::int32_t {
  AAX_eViewContainer_Type_NULL = 0,
  AAX_eViewContainer_Type_NSView = 1,
  AAX_eViewContainer_Type_UIView = 2,
  AAX_eViewContainer_Type_HWND = 3,
};

enum AAX_EParameterType : std::int32_t {
  AAX_eParameterType_Discrete = 0,
  AAX_eParameterType_Continuous = 1,
};

// A view size or position: vertical, then horizontal.
struct AAX_Point {
  float vert = 0.0f;
  float horz = 0.0f;
};

// The version of this layer that ACFGetSDKVersion reports.
inline constexpr std::uint64_t kAAX_LayerVersion = 0x0001000000000000ull;
