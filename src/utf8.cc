/*
 * Converts between bytes and code points, with one strict decoder under the bulk conversions. The
 * replacing, escaping and unescaping loops each call Decode at the current offset, copy a good
 * sequence through unchanged and treat a zero length as the failure signal. Escaping and
 * unescaping are inverses: the first writes stray bytes as surrogates, which the second accepts by
 * decoding with surrogates allowed. No state is kept between calls.
 */
#include "utf8.h"

namespace utf8 {

Sequence Decode(const unsigned char* p, size_t left, bool allow_surrogates) {
  unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, 0};
  size_t length;
  uint32_t code_point;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF; the later bytes are plain continuations.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which one byte
  // already holds.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !allow_surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0, 0};
  }
  for (size_t i = 1; i < length; ++i) {
    // Checked before the read, so a cut-off sequence reports `left` itself as the bad byte.
    if (i >= left) return {0, 0, i};
    unsigned char byte = p[i];
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
      return {0, 0, i};
    }
    // Each continuation adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, 0};
}

void Append(uint32_t code_point, std::string* out) {
  auto byte = [out](uint32_t bits) { out->push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

bool HoldsSurrogate(std::string_view wtf8) {
  // Surrogates are the three-byte forms ED A0..BF xx.
  for (size_t i = 0; i + 1 < wtf8.size(); ++i) {
    if (static_cast<unsigned char>(wtf8[i]) == 0xED &&
        static_cast<unsigned char>(wtf8[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

std::string ReplacingInvalid(std::string_view bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    size_t length = Decode(p + i, bytes.size() - i, false).length;
    if (length == 0) {
      Append(0xFFFD, &out);
      // Steps one byte, not a whole sequence, so leftover continuation bytes fail in turn and get
      // their own replacement.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

void AppendEscapingInvalid(std::string_view bytes, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    Sequence sequence = Decode(p + i, bytes.size() - i, false);
    if (sequence.length == 0) {
      // ASCII always decodes, so p[i] is at least 0x80 here; 0xFF becomes U+DCFF, stored as ED B3
      // BF.
      Append(0xDC00 + p[i], out);
      ++i;
    } else {
      out->append(bytes.substr(i, sequence.length));
      i += sequence.length;
    }
  }
}

bool AppendUnescaped(std::string_view wtf8, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(wtf8.data());
  for (size_t i = 0; i < wtf8.size();) {
    Sequence sequence = Decode(p + i, wtf8.size() - i, true);
    if (sequence.length == 0) return false;  // Not WTF-8 at all.
    uint32_t cp = sequence.code_point;
    // Must precede the wider surrogate test, which would reject these too. On a false return,
    // `out` keeps what was already appended.
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out->push_back(static_cast<char>(cp - 0xDC00));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return false;
    } else {
      out->append(wtf8.substr(i, sequence.length));
    }
    i += sequence.length;
  }
  return true;
}

void AppendHex(uint32_t value, int digits, std::string* out, bool upper) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Goes from the highest digit down, so 0x1F in four digits gives 001f; bits above the requested
  // digits are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(alphabet[(value >> shift) & 15]);
  }
}

}  // namespace utf8
