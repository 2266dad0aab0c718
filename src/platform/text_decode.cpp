/*
 * Turns bytes of a declared or marked encoding into UTF-8. decode_text takes the charset parameter
 * from the content type, maps it through the label table to a converter name, and lets a
 * byte-order mark replace that name. Three names are handled by code here, and the rest go to ICU,
 * which converts to UTF-16 and from there to UTF-8 in fixed-size blocks. No path reports an error
 * to the caller: bad input shows up as U+FFFD in the text.
 */
#include "platform/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/ascii_case.h"

namespace bm {
namespace {

// The WHATWG encodings this decoder knows, by their labels.
struct Encoding {
  const char* icu;  // ICU converter name; null for the ones decoded here
  std::vector<const char*> labels;
};

// These three names stand in the table's converter column but are not meant for ICU. decode_text
// compares the chosen name with them before it calls decode_with_icu, so a further name of this
// kind needs its own branch there.
constexpr char kReplacement[] = "replacement";
constexpr char kLatin10[] = "ISO-8859-16";  // not in ICU's data: decoded here
constexpr char kUserDefined[] = "x-user-defined";

// The table is built on the first call and then shared. Labels must be written in lower case,
// because encoding_for lower-cases the label it is given and then compares exactly; an entry with
// a capital would not match. The first match wins, so a label belongs in one row only.
const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> kTable = {
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i",
        "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {kLatin10, {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"GB18030", {"gb18030"}},
      {"Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {kReplacement,
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {kUserDefined, {"x-user-defined"}},
  };
  return kTable;
}

// A fixed set of five characters, independent of the C locale. Unlike isspace it leaves out the
// vertical tab.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's bytes, so it must not outlive them. Text made only of
// spaces gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The converter for a label, "UTF-8" when no encoding bears it.
const char* encoding_for(std::string_view label) {
  // " ISO_8859-1 " becomes "iso_8859-1", which the table lists under windows-1252.
  std::string key = ascii_lower(trim(label));
  for (const Encoding& e : encodings())
    for (const char* l : e.labels)
      if (key == l) return e.icu;
  return "UTF-8";
}

// Writes one to three bytes, so cp must lie below 0x10000 and outside the surrogates. Both callers
// keep to that: the highest value they pass is 0xF7FF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For 0xE9 the upper bits give 3 and the lower six give 0x29, so the bytes are C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // For 0x20AC the three parts are 2, 0x02 and 0x2C, so the bytes are E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Every malformed sequence becomes one U+FFFD, whatever the code page's own
// substitution character is.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  // The later reasons are reset, close and clone notices from ICU, which carry no bad bytes, so
  // nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kFffd[] = {0xFFFD};
  *err = U_ZERO_ERROR;
  // The error had to be cleared first, since ICU stops converting if the callback leaves it set.
  // This write may set a buffer overflow of its own when the target is full; the loop in
  // decode_with_icu takes that as a sign to go on.
  ucnv_cbToUWriteUChars(args, kFffd, 1, 0, err);
}

// Block by block, so that a large text costs its own size and two small
// buffers rather than several times its size.
std::string decode_with_icu(std::string_view bytes, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name, &err);
  if (U_FAILURE(err)) {
    // ICU functions return at once when the error code already holds a failure, so it must be
    // cleared before the second open.
    err = U_ZERO_ERROR;
    conv = ucnv_open("UTF-8", &err);
  }
  ucnv_setToUCallBack(conv, to_u_replacement, nullptr, nullptr, nullptr, &err);
  constexpr int32_t kBlock = 1 << 14;
  std::vector<UChar> wide(kBlock);
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so a full block always fits.
  std::vector<char> utf8(kBlock * 3);
  std::string out;
  out.reserve(bytes.size());
  const char* source = bytes.data();
  int32_t held = 0;  // a lead surrogate whose trail comes with the next block
  for (bool more = true; more;) {
    // Writing starts behind a held surrogate, so that it and its trail end up side by side.
    UChar* target = wide.data() + held;
    err = U_ZERO_ERROR;
    // The call moves source forward, so the next pass goes on where this one stopped. The flush
    // flag can be true on each pass because the range always reaches the end of the input; it
    // makes a sequence cut off at the end count as malformed instead of being silently kept back.
    ucnv_toUnicode(conv, &target, wide.data() + kBlock, &source, bytes.data() + bytes.size(),
                   nullptr, true, &err);
    // A full target is the normal way for a block to end, not a failure. Any other error leaves
    // the loop with the text gathered so far.
    more = err == U_BUFFER_OVERFLOW_ERROR;
    if (U_FAILURE(err) && !more) break;
    const int32_t n = static_cast<int32_t>(target - wide.data());
    // If the block is full and wide[16383] is a lead surrogate, only the first 16383 units are
    // converted now. Converted apart, the two halves of the pair would each become U+FFFD. On the
    // last pass nothing is held, so a lead without a trail is replaced.
    held = more && n > 0 && U16_IS_LEAD(wide[n - 1]) ? 1 : 0;
    int32_t len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &len, wide.data(),
                       n - held, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) break;
    out.append(utf8.data(), static_cast<size_t>(len));
    // This has to follow the conversion, which still reads wide[0] as part of the current block.
    if (held) wide[0] = wide[n - 1];
  }
  ucnv_close(conv);
  return out;
}

std::string decode_latin10(std::string_view bytes) {
  // One entry for each byte from 0xA0 to 0xFF. Lower bytes keep their own value as the code point,
  // while 0xA4 takes entry 4, which is 0x20AC.
  static constexpr char16_t kHigh[96] = {
      0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218,
      0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D,
      0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
      0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
      0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6,
      0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1,
      0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
      0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
      0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};
  std::string out;
  for (unsigned char b : bytes) append_utf8(out, b < 0xA0 ? b : kHigh[b - 0xA0]);
  return out;
}

std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  // Bytes from 0x80 to 0xFF land on U+F780 to U+F7FF in the private use area, so the low eight
  // bits of the code point still give the original byte.
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  return out;
}

}  // namespace

// Walks the parameters after the first semicolon and returns the value of the first one named
// charset, in the case it was written in. The media type itself is skipped, and so is a parameter
// without an equals sign.
std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // The size check keeps a lone quote, which is both front and back, from being taken for a
      // pair. Spaces inside the quotes stay; encoding_for trims them later.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // next counts from the start of rest, which is pos + 1. In "text/plain;foo=bar; CHARSET=x" pos
    // is 10 and next is 7, so the second semicolon is at 18.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return "";
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  const char* name = encoding_for(charset_of(content_type));
  // substr shortens its count to what is there, so bodies of fewer than three bytes simply fail to
  // match. The mark is cut off here so that it is not decoded as a character.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    name = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    name = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    name = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  // The names are compared as text, not as pointers. These checks come after the byte-order marks,
  // so a marked body is decoded even under a replacement label; without a mark, a body of any
  // length above zero gives a single U+FFFD.
  if (name == std::string_view(kReplacement)) return bytes.empty() ? "" : "\xEF\xBF\xBD";
  if (name == std::string_view(kUserDefined)) return decode_user_defined(bytes);
  if (name == std::string_view(kLatin10)) return decode_latin10(bytes);
  return decode_with_icu(bytes, name);
}

}  // namespace bm
