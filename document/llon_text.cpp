// Reading and writing the Llon text form.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "document/llon.h"

namespace zyq {

namespace {

// Plain ASCII ranges, so neither the process locale nor a byte of a UTF-8 sequence can count as a
// letter.
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsWordChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}

// Reader and writer share this test, so a key the writer leaves bare is one the reader takes as a
// key.
bool IsLiteralWord(const std::string& word) {
  return word == "nil" || word == "true" || word == "false";
}

// Expects a word that passed IsLiteralWord: whatever is neither nil nor true comes out as false.
Llon LiteralValue(const std::string& word) {
  if (word == "nil") return Llon();
  return Llon(word == "true");
}

// A word as an error message quotes it: a word of outside text may be
// megabytes long, so only its start is shown, followed by "...".
std::string QuotedWord(const std::string& word) {
  constexpr std::size_t kShownCharacters = 40;
  if (word.size() <= kShownCharacters) return word;
  return word.substr(0, kShownCharacters) + "...";
}

// Recursive descent with one character of lookahead: ReadValue picks the kind of value from its
// first character, and ReadTable calls it back for each element that is not a literal word.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {}

  // level: the number of tables enclosing the value.
  Llon ReadValue(int level) {
    char c = 0;
    if (!Next(c)) Fail("character");
    if (c == '"' || c == '\'') {
      std::string text;
      if (!ReadString(c, text)) Fail("string");
      return Llon(std::move(text));
    }
    if (c == '-' || IsAsciiDigit(c)) {
      // The sign or digit belongs to the number, so it goes back before the stream parses the
      // whole.
      in_.unget();
      return ReadNumber(level);
    }
    if (IsAsciiLetter(c)) {
      std::string word = ReadWord(c, level);
      if (IsLiteralWord(word)) return LiteralValue(word);
      throw std::runtime_error("Llon::Deserialize: unexpected word " + QuotedWord(word) +
                               " at character " + std::to_string(Position()) + ".");
    }
    if (c == '{') return ReadTable(level + 1);
    throw std::runtime_error("Llon::Deserialize: unexpected error.");
  }

 private:
  // The stream's read position; -1 once a read has failed.
  long long Position() {
    if (in_.eof() && !in_.fail()) {
      // A top-level token ended the input: report the end offset.
      in_.clear();
      // With eofbit still set, tellg would fail and give -1. The flag is lifted for the call and
      // put back after it, so the lone word foo is reported at character 3.
      const long long position = static_cast<long long>(std::streamoff(in_.tellg()));
      in_.setstate(std::ios::eofbit);
      return position;
    }
    return static_cast<long long>(std::streamoff(in_.tellg()));
  }

  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("Llon::Deserialize: failed to read " + what + " at character " +
                             std::to_string(Position()) + ".");
  }

  // Next character after whitespace.
  bool Next(char& c) { return static_cast<bool>(in_ >> c); }

  // Reads up to the closing delimiter; false on a bad escape or end of input,
  // with the stream in its failed state.
  bool ReadString(char delimiter, std::string& out) {
    char c = 0;
    // get, unlike >>, keeps whitespace, so spaces and raw line breaks become part of the string.
    while (in_.get(c)) {
      if (c == delimiter) return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (!in_.get(c)) return false;
      if (c == 'n') {
        out += '\n';
      } else if (c == 'r') {
        out += '\r';
      } else if (c == '\\' || c == delimiter) {
        // Only the string's own delimiter may be escaped: \" inside single quotes is refused.
        out += c;
      } else if (c == '0') {
        char second = 0;
        char third = 0;
        // A zero byte is spelled with exactly three zeros, as WriteString puts it out; \0 followed
        // by anything else fails.
        if (!in_.get(second) || !in_.get(third) || second != '0' || third != '0') {
          in_.setstate(std::ios::failbit);
          return false;
        }
        out += '\0';
      } else {
        in_.setstate(std::ios::failbit);
        return false;
      }
    }
    return false;
  }

  // At level 0 the number may end the input, so 42 alone is read, while {42 fails because a
  // closing brace must still follow.
  Llon ReadNumber(int level) {
    double value = 0.0;
    if (!(in_ >> value)) Fail("number");
    if (in_.eof() && level > 0) {
      // The input ended inside a table.
      in_.setstate(std::ios::failbit);
      Fail("number");
    }
    return Llon(value);
  }

  // Letters, digits and '_'; whitespace between them is skipped. The first
  // other character is left unread. Only a top-level word may end the input.
  std::string ReadWord(char first, int level) {
    std::string word(1, first);
    char c = 0;
    while (Next(c)) {
      if (!IsWordChar(c)) {
        // Only this character goes back; whitespace skipped before it stays consumed.
        in_.unget();
        return word;
      }
      word += c;
    }
    if (level > 0) Fail("keyword");
    // The failed read set failbit too. Keeping eofbit alone marks the word as complete and lets
    // Position still find the end offset.
    in_.clear(std::ios::eofbit);
    return word;
  }

  // Called with the opening brace consumed. At the top of each pass c holds the first character of
  // an entry or the closing brace.
  Llon ReadTable(int level) {
    // Checked before anything is read, which bounds the recursion: 256 nested tables pass and the
    // 257th throws.
    if (level > Llon::kMaxReadDepth) {
      Fail("table nested deeper than " + std::to_string(Llon::kMaxReadDepth) + " levels");
    }
    Llon table(Llon::Array{});
    char c = 0;
    if (!Next(c)) Fail("table key or value");
    while (c != '}') {
      if (c == '[') {
        if (!Next(c) || (c != '"' && c != '\'')) Fail("table key");
        std::string key;
        if (!ReadString(c, key)) Fail("table key");
        if (!Next(c) || c != ']') Fail("closing ] for table key");
        if (!Next(c) || c != '=') Fail("=");
        Llon value = ReadValue(level);
        table.keyed.try_emplace(std::move(key), std::move(value));  // the first entry wins
      } else if (IsAsciiLetter(c) || c == '_') {
        std::string word = ReadWord(c, level);
        // A literal word is a positional value, never a bare key, so {true = 1} fails at the
        // equals sign, where a comma or brace is due.
        if (IsLiteralWord(word)) {
          table.array.push_back(LiteralValue(word));
        } else {
          if (!Next(c) || c != '=') Fail("=");
          Llon value = ReadValue(level);
          table.keyed.try_emplace(std::move(word), std::move(value));
        }
      } else {
        // Numbers, strings and nested tables start here, and so does a stray comma, which
        // ReadValue refuses: {1,,2} throws.
        in_.unget();
        table.array.push_back(ReadValue(level));
      }
      if (!Next(c)) Fail("table contents");
      if (c == ',') {
        // The next character may be the closing brace, so a trailing comma is accepted; the writer
        // puts one after every entry.
        if (!Next(c)) Fail("table contents");
      } else if (c != '}') {
        // Stepping back makes the message point at the offending character: {1 2} fails at
        // character 3.
        in_.unget();
        Fail(", or }");
      }
    }
    return table;
  }

  std::istream& in_;
};

class Writer {
 public:
  Writer(std::string& out, bool lenient) : out_(out), lenient_(lenient) {}

  // indent is that of the line the value starts on, already written by the caller. oneLine is
  // passed down, so tables inside a one-line table are on that line too.
  void Write(const Llon& value, const std::string& indent, bool oneLine) {
    switch (value.type) {
      case Llon::kNil:
        out_ += "nil";
        return;
      case Llon::kBoolean:
        out_ += value.boolean ? "true" : "false";
        return;
      case Llon::kNumber:
        WriteNumber(value.number);
        return;
      case Llon::kString:
        WriteString(value.text);
        return;
      case Llon::kTable:
        WriteTable(value, indent, oneLine);
        return;
    }
    // Each known type has returned above; only a number outside the enum gets here.
    if (!lenient_)
      throw std::runtime_error("LLON: trying to serialize an value with an unknown type.");
    out_ += "nil";
  }

 private:
  void WriteTable(const Llon& table, const std::string& indent, bool oneLine) {
    if (table.array.empty() && table.keyed.empty()) {
      out_ += "{}";
      return;
    }
    if (oneLine || table.oneLine) {
      out_ += '{';
      for (const Llon& element : table.array) {
        // A nil in the array part is written, because dropping it would shift the elements after
        // it.
        Write(element, indent, true);
        out_ += ',';
      }
      for (const auto& [key, element] : table.keyed) {
        // A nil under a key is left out: operator[] inserts one when an absent key is merely
        // looked up.
        if (element.type == Llon::kNil) continue;
        WriteKey(key);
        out_ += '=';
        Write(element, indent, true);
        out_ += ',';
      }
      out_ += '}';
      return;
    }
    const std::string child = indent + "  ";
    out_ += "{\n";
    for (const Llon& element : table.array) {
      out_ += child;
      Write(element, child, false);
      out_ += ",\n";
    }
    // The map's key order makes equal tables with equal oneLine flags give equal text.
    for (const auto& [key, element] : table.keyed) {
      if (element.type == Llon::kNil) continue;
      out_ += child;
      WriteKey(key);
      out_ += " = ";
      Write(element, child, false);
      out_ += ",\n";
    }
    out_ += indent;
    out_ += '}';
  }

  // %.15g in the "C" locale whatever the process locale. NaN and infinities
  // have no readable text, so finite stand-ins keep a saved patch loadable.
  void WriteNumber(double value) {
    if (std::isnan(value)) {
      value = 0.0;
    } else if (std::isinf(value)) {
      value = value > 0 ? 1e308 : -1e308;
    }
    // The longest result has 22 characters: a sign, 15 digits, a point and an exponent such as
    // e-308.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    out_.append(buffer, result.ptr);
  }

  // Mirrors the escapes of ReadString, so the two must change together. Other bytes, single quotes
  // among them, go out as they are; the reader would refuse an escaped single quote here.
  void WriteString(const std::string& text) {
    out_ += '"';
    for (char c : text) {
      switch (c) {
        case '\0':
          out_ += "\\000";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        default:
          out_ += c;
      }
    }
    out_ += '"';
  }

  // Keys that read as words are written bare; nil, true and false would read
  // back as positional values, so they are bracketed like any other key.
  void WriteKey(const std::string& key) {
    // gain_2 stays bare, while 2nd, my key and the empty key become bracketed strings. The empty
    // test comes first because key[0] needs a character.
    bool bare = !key.empty() && (IsAsciiLetter(key[0]) || key[0] == '_') && !IsLiteralWord(key);
    for (char c : key) bare = bare && IsWordChar(c);
    if (bare) {
      out_ += key;
      return;
    }
    out_ += '[';
    WriteString(key);
    out_ += ']';
  }

  std::string& out_;
  bool lenient_;
};

}  // namespace

Llon Llon::Deserialize(std::istream& in, bool noThrow) {
  // The classic locale makes the point the decimal separator, and Next relies on skipws. Both
  // settings stay on the caller's stream afterwards.
  in.imbue(std::locale::classic());
  in.setf(std::ios::skipws);
  if (!noThrow) return Reader(in).ReadValue(0);
  try {
    return Reader(in).ReadValue(0);
  } catch (const std::exception&) {
    // The stream is left where reading stopped, possibly in its failed state.
    std::fputs("Llon::Deserialize: failed and prevented error to be thrown.\n", stderr);
    return Llon();
  }
}

Llon Llon::Deserialize(std::string_view text, bool noThrow) {
  // The copy goes by length, so zero bytes in the text survive. Whatever follows the first value
  // is ignored.
  std::istringstream in{std::string(text)};
  return Deserialize(in, noThrow);
}

void Llon::Serialize(std::ostream& out, bool lenient, bool oneLineMode) const {
  out.imbue(std::locale::classic());
  out.precision(15);
  // The whole text is built first, so an unknown type throws before any of it reaches the stream.
  const std::string text = ToString(lenient, oneLineMode);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string Llon::ToString(bool lenient, bool oneLineMode) const {
  std::string text;
  Writer(text, lenient).Write(*this, std::string(), oneLineMode);
  return text;
}

}  // namespace zyq
