// The script tables zlib, uuid and zyq, and the LuaSocket cores.
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/services/os_helpers.h"
#include "script/libzyq/libzyq.h"
#include "script/libzyq/libzyq_parts.h"

// The entry points of the LuaSocket cores, declared here so they can be called directly instead of
// through Lua's module search.
extern "C" int luaopen_socket_core(lua_State* L);
extern "C" int luaopen_mime_core(lua_State* L);

namespace zyq {

namespace {

// The size of one output piece in Decompress, not a limit on the result.
constexpr std::size_t kInflateWindow = 65536;

// Owns a deflate or inflate stream, so a raised script error ends it too.
struct DeflateStream {
  // Zeroed fields make zlib use its default allocator; the init calls read them.
  z_stream stream{};
  // Set only after a successful init, so the destructor does not end a stream that was never set
  // up.
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&stream);
  }
};

struct InflateStream {
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
};

int Compress(lua_State* L) {
  std::size_t length = 0;
  const char* data = luaL_checklstring(L, 1, &length);
  const bool gzip = lua_toboolean(L, 2) != 0;
  // Empty text maps to empty text, without a header. Decompress does the same, so the round trip
  // holds.
  if (length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // zlib counts available input in a uInt, and the whole text is handed over in one piece.
  if (length > UINT_MAX) return luaL_error(L, "zlib deflate error %d", Z_BUF_ERROR);
  DeflateStream deflater;
  // Window bits 15 select the zlib wrapper; adding 16, which makes 31, selects gzip.
  const int init =
      deflateInit2(&deflater.stream, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) return luaL_error(L, "zlib initialization error %d", init);
  deflater.open = true;
  // The bound depends on the stream's settings, so it is asked for after init. It leaves room for
  // the single Z_FINISH call below to write everything.
  std::vector<Bytef> output(deflateBound(&deflater.stream, static_cast<uLong>(length)));
  deflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  deflater.stream.avail_in = static_cast<uInt>(length);
  deflater.stream.next_out = output.data();
  deflater.stream.avail_out = static_cast<uInt>(output.size());
  const int result = deflate(&deflater.stream, Z_FINISH);
  // Even Z_OK is an error here: it would mean that the output is incomplete.
  if (result != Z_STREAM_END) return luaL_error(L, "zlib deflate error %d", result);
  lua_pushlstring(L, reinterpret_cast<const char*>(output.data()), deflater.stream.total_out);
  return 1;
}

// No cap on the output size: scripts decompress their own data.
int Decompress(lua_State* L) {
  std::size_t length = 0;
  const char* data = luaL_checklstring(L, 1, &length);
  if (length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  InflateStream inflater;
  // 47 is 15 window bits plus 32, which makes zlib detect a zlib or gzip header by itself, so the
  // caller need not say which one Compress wrote.
  const int init = inflateInit2(&inflater.stream, 47);
  if (init != Z_OK) return luaL_error(L, "zlib initialization error %d", init);
  inflater.open = true;
  std::string output;
  std::vector<Bytef> window(kInflateWindow);
  std::size_t remaining = length;
  const Bytef* next = reinterpret_cast<const Bytef*>(data);
  while (true) {
    // Input is refilled only once the previous piece is used up, in pieces that fit a uInt, so
    // longer texts work too.
    if (inflater.stream.avail_in == 0 && remaining > 0) {
      const std::size_t chunk = remaining > UINT_MAX ? UINT_MAX : remaining;
      inflater.stream.next_in = const_cast<Bytef*>(next);
      inflater.stream.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      remaining -= chunk;
    }
    inflater.stream.next_out = window.data();
    inflater.stream.avail_out = static_cast<uInt>(window.size());
    const int result = inflate(&inflater.stream, Z_NO_FLUSH);
    // This also ends the loop for truncated data: with no input left and nothing more to write,
    // inflate returns Z_BUF_ERROR.
    if (result != Z_OK && result != Z_STREAM_END) {
      return luaL_error(L, "zlib inflate error %d", result);
    }
    output.append(reinterpret_cast<const char*>(window.data()),
                  window.size() - inflater.stream.avail_out);
    // Reading stops at the end of the first stream; bytes after it are ignored.
    if (result == Z_STREAM_END) break;
  }
  lua_pushlstring(L, output.data(), output.size());
  return 1;
}

// A version-4 UUID from the system's random source, in lower-case
// 8-4-4-4-12 form.
int GenerateUuid(lua_State* L) {
  unsigned char bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const std::uint32_t word = OSSecureRandom32();
    std::memcpy(bytes + i, &word, 4);
  }
  // The version goes into the high four bits and the low four stay random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF and the fourth group starts with 8, 9, a
  // or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 digits, 4 hyphens and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  lua_pushstring(L, text);
  return 1;
}

// The same as table.create: a negative size hint counts as 0; a hint above
// 2^26 is refused, so a script cannot ask for gigabytes with one call.
int CreateTable(lua_State* L) {
  constexpr lua_Integer kLimit = lua_Integer{1} << 26;
  const lua_Integer arrayHint = luaL_optinteger(L, 1, 0);
  const lua_Integer recordHint = luaL_optinteger(L, 2, 0);
  // Checked before the casts below, so that a large hint cannot be cut down to a different int.
  luaL_argcheck(L, arrayHint <= kLimit, 1, "size out of range");
  luaL_argcheck(L, recordHint <= kLimit, 2, "size out of range");
  lua_createtable(L, arrayHint < 0 ? 0 : static_cast<int>(arrayHint),
                  recordHint < 0 ? 0 : static_cast<int>(recordHint));
  return 1;
}

const luaL_Reg kZlibFunctions[] = {
    {"compress", Compress}, {"decompress", Decompress}, {nullptr, nullptr}};
const luaL_Reg kZyqFunctions[] = {{"createTable", CreateTable}, {nullptr, nullptr}};
const luaL_Reg kUuidFunctions[] = {{"generate", GenerateUuid}, {nullptr, nullptr}};

// Calls a library opener the way the auxiliary library does (its name as
// the only argument) and sets the global to the table it returns.
void OpenAsGlobal(lua_State* L, lua_CFunction opener, const char* moduleName, const char* global) {
  // The call is unprotected, so an error in the opener passes on to the caller. If the opener
  // returns something other than a table, the global keeps its old value.
  lua_pushcfunction(L, opener);
  lua_pushstring(L, moduleName);
  lua_call(L, 1, 1);
  if (lua_istable(L, -1)) {
    lua_setglobal(L, global);
  } else {
    lua_pop(L, 1);
  }
}

}  // namespace

void RegisterSmallTables(lua_State* L) {
  luaL_register(L, "zlib", kZlibFunctions);
  luaL_register(L, "zyq", kZyqFunctions);
  luaL_register(L, "uuid", kUuidFunctions);
  // Each luaL_register call leaves its table on the stack.
  lua_pop(L, 3);
  // Needs the uuid global set above. The local keeps only the text from gsub and drops its
  // replacement count.
  RunSetupChunk(L,
                "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; "
                "end");
}

void OpenSocketAndMime(lua_State* L) {
  OpenAsGlobal(L, luaopen_socket_core, "socket.core", "socket");
  OpenAsGlobal(L, luaopen_mime_core, "mime.core", "mime");
}

}  // namespace zyq

// The loader finds this function by its exact symbol name, hence C linkage and no namespace.
extern "C" int luaopen_libzyq_mime_core(lua_State* L) {
  return luaopen_mime_core(L);
}
