/*
 * Turns text into the bytes of an encoding chosen by a web label, following the Encoding Standard
 * and leaving the character tables to ICU. from_label() maps a label to a canonical name, and that
 * name steers the later steps by exact string comparison, so its spelling must agree throughout.
 * encode_with_errors() first settles the output encoding, handles UTF-8 and x-user-defined itself,
 * and sends other text one code point at a time through the standard's fix-ups and a single ICU
 * converter. Bytes and unencodable code points reach the caller through two callbacks in input
 * order, and a closing flush completes stateful output.
 */
#include "support/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>

#include "support/ascii.h"
#include "support/utf8.h"

namespace halverd::support {
namespace {

// One row of the table: `label` is a spelling that callers may use and must be in lower case,
// because from_label() lowers its input before comparing. `name` is the canonical name, whose
// exact case the comparisons below rely on.
struct Label {
  std::string_view label;
  std::string_view name;
};

// The label table of the Encoding Standard. ISO-8859-16 is left out: the ICU data shipped here
// has no converter for it.
constexpr std::array kLabels = {
    Label{"unicode-1-1-utf-8", "UTF-8"},
    Label{"unicode11utf8", "UTF-8"},
    Label{"unicode20utf8", "UTF-8"},
    Label{"utf-8", "UTF-8"},
    Label{"utf8", "UTF-8"},
    Label{"x-unicode20utf8", "UTF-8"},
    Label{"866", "IBM866"},
    Label{"cp866", "IBM866"},
    Label{"csibm866", "IBM866"},
    Label{"ibm866", "IBM866"},
    Label{"csisolatin2", "ISO-8859-2"},
    Label{"iso-8859-2", "ISO-8859-2"},
    Label{"iso-ir-101", "ISO-8859-2"},
    Label{"iso8859-2", "ISO-8859-2"},
    Label{"iso88592", "ISO-8859-2"},
    Label{"iso_8859-2", "ISO-8859-2"},
    Label{"iso_8859-2:1987", "ISO-8859-2"},
    Label{"l2", "ISO-8859-2"},
    Label{"latin2", "ISO-8859-2"},
    Label{"csisolatin3", "ISO-8859-3"},
    Label{"iso-8859-3", "ISO-8859-3"},
    Label{"iso-ir-109", "ISO-8859-3"},
    Label{"iso8859-3", "ISO-8859-3"},
    Label{"iso88593", "ISO-8859-3"},
    Label{"iso_8859-3", "ISO-8859-3"},
    Label{"iso_8859-3:1988", "ISO-8859-3"},
    Label{"l3", "ISO-8859-3"},
    Label{"latin3", "ISO-8859-3"},
    Label{"csisolatin4", "ISO-8859-4"},
    Label{"iso-8859-4", "ISO-8859-4"},
    Label{"iso-ir-110", "ISO-8859-4"},
    Label{"iso8859-4", "ISO-8859-4"},
    Label{"iso88594", "ISO-8859-4"},
    Label{"iso_8859-4", "ISO-8859-4"},
    Label{"iso_8859-4:1988", "ISO-8859-4"},
    Label{"l4", "ISO-8859-4"},
    Label{"latin4", "ISO-8859-4"},
    Label{"csisolatincyrillic", "ISO-8859-5"},
    Label{"cyrillic", "ISO-8859-5"},
    Label{"iso-8859-5", "ISO-8859-5"},
    Label{"iso-ir-144", "ISO-8859-5"},
    Label{"iso8859-5", "ISO-8859-5"},
    Label{"iso88595", "ISO-8859-5"},
    Label{"iso_8859-5", "ISO-8859-5"},
    Label{"iso_8859-5:1988", "ISO-8859-5"},
    Label{"arabic", "ISO-8859-6"},
    Label{"asmo-708", "ISO-8859-6"},
    Label{"csiso88596e", "ISO-8859-6"},
    Label{"csiso88596i", "ISO-8859-6"},
    Label{"csisolatinarabic", "ISO-8859-6"},
    Label{"ecma-114", "ISO-8859-6"},
    Label{"iso-8859-6", "ISO-8859-6"},
    Label{"iso-8859-6-e", "ISO-8859-6"},
    Label{"iso-8859-6-i", "ISO-8859-6"},
    Label{"iso-ir-127", "ISO-8859-6"},
    Label{"iso8859-6", "ISO-8859-6"},
    Label{"iso88596", "ISO-8859-6"},
    Label{"iso_8859-6", "ISO-8859-6"},
    Label{"iso_8859-6:1987", "ISO-8859-6"},
    Label{"csisolatingreek", "ISO-8859-7"},
    Label{"ecma-118", "ISO-8859-7"},
    Label{"elot_928", "ISO-8859-7"},
    Label{"greek", "ISO-8859-7"},
    Label{"greek8", "ISO-8859-7"},
    Label{"iso-8859-7", "ISO-8859-7"},
    Label{"iso-ir-126", "ISO-8859-7"},
    Label{"iso8859-7", "ISO-8859-7"},
    Label{"iso88597", "ISO-8859-7"},
    Label{"iso_8859-7", "ISO-8859-7"},
    Label{"iso_8859-7:1987", "ISO-8859-7"},
    Label{"sun_eu_greek", "ISO-8859-7"},
    Label{"csiso88598e", "ISO-8859-8"},
    Label{"csisolatinhebrew", "ISO-8859-8"},
    Label{"hebrew", "ISO-8859-8"},
    Label{"iso-8859-8", "ISO-8859-8"},
    Label{"iso-8859-8-e", "ISO-8859-8"},
    Label{"iso-ir-138", "ISO-8859-8"},
    Label{"iso8859-8", "ISO-8859-8"},
    Label{"iso88598", "ISO-8859-8"},
    Label{"iso_8859-8", "ISO-8859-8"},
    Label{"iso_8859-8:1988", "ISO-8859-8"},
    Label{"visual", "ISO-8859-8"},
    Label{"csiso88598i", "ISO-8859-8-I"},
    Label{"iso-8859-8-i", "ISO-8859-8-I"},
    Label{"logical", "ISO-8859-8-I"},
    Label{"csisolatin6", "ISO-8859-10"},
    Label{"iso-8859-10", "ISO-8859-10"},
    Label{"iso-ir-157", "ISO-8859-10"},
    Label{"iso8859-10", "ISO-8859-10"},
    Label{"iso885910", "ISO-8859-10"},
    Label{"l6", "ISO-8859-10"},
    Label{"latin6", "ISO-8859-10"},
    Label{"iso-8859-13", "ISO-8859-13"},
    Label{"iso8859-13", "ISO-8859-13"},
    Label{"iso885913", "ISO-8859-13"},
    Label{"iso-8859-14", "ISO-8859-14"},
    Label{"iso8859-14", "ISO-8859-14"},
    Label{"iso885914", "ISO-8859-14"},
    Label{"csisolatin9", "ISO-8859-15"},
    Label{"iso-8859-15", "ISO-8859-15"},
    Label{"iso8859-15", "ISO-8859-15"},
    Label{"iso885915", "ISO-8859-15"},
    Label{"iso_8859-15", "ISO-8859-15"},
    Label{"l9", "ISO-8859-15"},
    Label{"cskoi8r", "KOI8-R"},
    Label{"koi", "KOI8-R"},
    Label{"koi8", "KOI8-R"},
    Label{"koi8-r", "KOI8-R"},
    Label{"koi8_r", "KOI8-R"},
    Label{"koi8-ru", "KOI8-U"},
    Label{"koi8-u", "KOI8-U"},
    Label{"csmacintosh", "macintosh"},
    Label{"mac", "macintosh"},
    Label{"macintosh", "macintosh"},
    Label{"x-mac-roman", "macintosh"},
    Label{"dos-874", "windows-874"},
    Label{"iso-8859-11", "windows-874"},
    Label{"iso8859-11", "windows-874"},
    Label{"iso885911", "windows-874"},
    Label{"tis-620", "windows-874"},
    Label{"windows-874", "windows-874"},
    Label{"cp1250", "windows-1250"},
    Label{"windows-1250", "windows-1250"},
    Label{"x-cp1250", "windows-1250"},
    Label{"cp1251", "windows-1251"},
    Label{"windows-1251", "windows-1251"},
    Label{"x-cp1251", "windows-1251"},
    Label{"ansi_x3.4-1968", "windows-1252"},
    Label{"ascii", "windows-1252"},
    Label{"cp1252", "windows-1252"},
    Label{"cp819", "windows-1252"},
    Label{"csisolatin1", "windows-1252"},
    Label{"ibm819", "windows-1252"},
    Label{"iso-8859-1", "windows-1252"},
    Label{"iso-ir-100", "windows-1252"},
    Label{"iso8859-1", "windows-1252"},
    Label{"iso88591", "windows-1252"},
    Label{"iso_8859-1", "windows-1252"},
    Label{"iso_8859-1:1987", "windows-1252"},
    Label{"l1", "windows-1252"},
    Label{"latin1", "windows-1252"},
    Label{"us-ascii", "windows-1252"},
    Label{"windows-1252", "windows-1252"},
    Label{"x-cp1252", "windows-1252"},
    Label{"cp1253", "windows-1253"},
    Label{"windows-1253", "windows-1253"},
    Label{"x-cp1253", "windows-1253"},
    Label{"cp1254", "windows-1254"},
    Label{"csisolatin5", "windows-1254"},
    Label{"iso-8859-9", "windows-1254"},
    Label{"iso-ir-148", "windows-1254"},
    Label{"iso8859-9", "windows-1254"},
    Label{"iso88599", "windows-1254"},
    Label{"iso_8859-9", "windows-1254"},
    Label{"iso_8859-9:1989", "windows-1254"},
    Label{"l5", "windows-1254"},
    Label{"latin5", "windows-1254"},
    Label{"windows-1254", "windows-1254"},
    Label{"x-cp1254", "windows-1254"},
    Label{"cp1255", "windows-1255"},
    Label{"windows-1255", "windows-1255"},
    Label{"x-cp1255", "windows-1255"},
    Label{"cp1256", "windows-1256"},
    Label{"windows-1256", "windows-1256"},
    Label{"x-cp1256", "windows-1256"},
    Label{"cp1257", "windows-1257"},
    Label{"windows-1257", "windows-1257"},
    Label{"x-cp1257", "windows-1257"},
    Label{"cp1258", "windows-1258"},
    Label{"windows-1258", "windows-1258"},
    Label{"x-cp1258", "windows-1258"},
    Label{"x-mac-cyrillic", "x-mac-cyrillic"},
    Label{"x-mac-ukrainian", "x-mac-cyrillic"},
    Label{"chinese", "GBK"},
    Label{"csgb2312", "GBK"},
    Label{"csiso58gb231280", "GBK"},
    Label{"gb2312", "GBK"},
    Label{"gb_2312", "GBK"},
    Label{"gb_2312-80", "GBK"},
    Label{"gbk", "GBK"},
    Label{"iso-ir-58", "GBK"},
    Label{"x-gbk", "GBK"},
    Label{"gb18030", "gb18030"},
    Label{"big5", "Big5"},
    Label{"big5-hkscs", "Big5"},
    Label{"cn-big5", "Big5"},
    Label{"csbig5", "Big5"},
    Label{"x-x-big5", "Big5"},
    Label{"cseucpkdfmtjapanese", "EUC-JP"},
    Label{"euc-jp", "EUC-JP"},
    Label{"x-euc-jp", "EUC-JP"},
    Label{"csiso2022jp", "ISO-2022-JP"},
    Label{"iso-2022-jp", "ISO-2022-JP"},
    Label{"csshiftjis", "Shift_JIS"},
    Label{"ms932", "Shift_JIS"},
    Label{"ms_kanji", "Shift_JIS"},
    Label{"shift-jis", "Shift_JIS"},
    Label{"shift_jis", "Shift_JIS"},
    Label{"sjis", "Shift_JIS"},
    Label{"windows-31j", "Shift_JIS"},
    Label{"x-sjis", "Shift_JIS"},
    Label{"cseuckr", "EUC-KR"},
    Label{"csksc56011987", "EUC-KR"},
    Label{"euc-kr", "EUC-KR"},
    Label{"iso-ir-149", "EUC-KR"},
    Label{"korean", "EUC-KR"},
    Label{"ks_c_5601-1987", "EUC-KR"},
    Label{"ks_c_5601-1989", "EUC-KR"},
    Label{"ksc5601", "EUC-KR"},
    Label{"ksc_5601", "EUC-KR"},
    Label{"windows-949", "EUC-KR"},
    Label{"csiso2022kr", "replacement"},
    Label{"hz-gb-2312", "replacement"},
    Label{"iso-2022-cn", "replacement"},
    Label{"iso-2022-cn-ext", "replacement"},
    Label{"iso-2022-kr", "replacement"},
    Label{"replacement", "replacement"},
    Label{"unicodefffe", "UTF-16BE"},
    Label{"utf-16be", "UTF-16BE"},
    Label{"csunicode", "UTF-16LE"},
    Label{"iso-10646-ucs-2", "UTF-16LE"},
    Label{"ucs-2", "UTF-16LE"},
    Label{"unicode", "UTF-16LE"},
    Label{"unicodefeff", "UTF-16LE"},
    Label{"utf-16", "UTF-16LE"},
    Label{"utf-16le", "UTF-16LE"},
    Label{"x-user-defined", "x-user-defined"},
};

// The ICU converter that implements an encoding's encoder (before the fix-ups below).
std::string_view icu_converter_name(std::string_view name) {
  // Needed where ICU's own name differs or where a particular ICU table is wanted. ISO-8859-8-I
  // shares its character table with ISO-8859-8; the two differ in text direction, not in bytes.
  if (name == "IBM866") return "ibm-866";
  if (name == "ISO-8859-8-I") return "iso-8859-8";
  if (name == "GBK") return "windows-936";
  if (name == "Big5") return "windows-950";
  // The options select the Japanese member of ICU's ISO 2022 family, which switches character sets
  // through escape sequences and so carries state from one character to the next.
  if (name == "ISO-2022-JP") return "ISO_2022,locale=ja,version=0";
  if (name == "Shift_JIS") return "ibm-943_P15A-2003";
  if (name == "EUC-KR") return "windows-949";
  // Hands back the caller's own view, so the result is valid only as long as `name` is.
  return name;  // ISO-8859-n, KOI8-x, macintosh, windows-nnnn, x-mac-cyrillic, gb18030, EUC-JP
}

// Lets unique_ptr close the converter on every return path of encode_with_errors; unique_ptr does
// not call it for a null pointer.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Records that ICU met a code point it cannot encode, and skips it so the caller can report it.
void note_unencodable(const void* context, UConverterFromUnicodeArgs*, const UChar*, int32_t,
                      UChar32, UConverterCallbackReason reason, UErrorCode* error) {
  // The converter also calls back when it is closed, which happens after the flag behind `context`
  // has gone out of scope, since the flag is declared later. Returning before the write below
  // keeps that call away from it.
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to record
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *error = U_ZERO_ERROR;
}

// Where the Encoding Standard's encoders differ from ICU's tables for the same encoding.
struct Adjusted {
  // The code point to encode, which may differ from the one in the input. It is not used when
  // `error` is set.
  char32_t code_point;
  bool error;  // report error_code_point instead of encoding
  char32_t error_code_point;
};

// Runs before the converter sees the code point. Names without a special case get the code point
// back unchanged with no error.
Adjusted adjust_for_standard(std::string_view name, char32_t cp) {
  // ICU's gb18030 table would encode U+E5E5, but the standard's encoder reports it as an error.
  if (name == "gb18030" && cp == 0xE5E5) return {cp, true, cp};
  if (name == "EUC-JP" || name == "Shift_JIS" || name == "ISO-2022-JP") {
    // The standard encodes the minus sign U+2212 as the fullwidth hyphen-minus U+FF0D in these
    // three encodings, so it is swapped before the lookup.
    if (cp == 0x2212) return {0xFF0D, false, 0};
  }
  // Shift out, shift in and escape are the control codes that ISO 2022 uses to switch character
  // sets. Passed through, they could change how a decoder reads the text after them, so the
  // standard reports U+FFFD in their place.
  if (name == "ISO-2022-JP" && (cp == 0x0E || cp == 0x0F || cp == 0x1B)) {
    return {cp, true, 0xFFFD};
  }
  return {cp, false, 0};
}

// Single bytes the standard assigns where ICU's Japanese converters do not.
std::optional<char> japanese_single_byte(std::string_view name, char32_t cp) {
  // ISO-2022-JP is left out because its bytes depend on the current character set, so they must
  // come from the converter that tracks it. The other two are stateless, and a byte can be written
  // around the converter.
  if (name != "EUC-JP" && name != "Shift_JIS") return std::nullopt;
  // The yen sign goes to the byte of the ASCII backslash and, below, the overline to that of the
  // tilde. Decoding does not restore them: 0x5C reads back as a backslash.
  if (cp == 0xA5) return '\x5C';
  if (cp == 0x203E) return '\x7E';
  return std::nullopt;
}

}  // namespace

std::optional<TextEncoding> TextEncoding::from_label(std::string_view label) {
  // 1. Remove any leading and trailing ASCII whitespace from label.
  while (!label.empty() && ascii::is_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii::is_whitespace(label.back())) label.remove_suffix(1);
  // 2. If label is an ASCII case-insensitive match for any of the labels, return its encoding.
  const std::string lowered = ascii::to_lower(label);
  // The first match wins in a linear scan. The label is already trimmed and lowered, so " Latin1 "
  // finds "latin1" and yields windows-1252.
  for (const Label& entry : kLabels) {
    if (entry.label == lowered) return TextEncoding(std::string(entry.name));
  }
  // 3. Return failure.
  return std::nullopt;
}

TextEncoding TextEncoding::output_encoding() const {
  // The standard defines no encoder for these three, so output falls back to UTF-8. A UTF-16 label
  // therefore never produces UTF-16 bytes.
  if (name_ == "replacement" || name_ == "UTF-16BE" || name_ == "UTF-16LE") return utf8();
  return *this;
}

// The views given to on_bytes may point into temporaries or into the local buffer that the next
// conversion overwrites, so the callback must copy whatever it wants to keep.
void encode_with_errors(const TextEncoding& encoding, std::string_view input,
                        const std::function<void(std::string_view)>& on_bytes,
                        const std::function<void(char32_t)>& on_error) {
  const TextEncoding output = encoding.output_encoding();
  const std::string& name = output.name();
  if (output.is_utf8()) {
    // The whole text goes out in one call, even when it is empty, and on_error is never called on
    // this path.
    on_bytes(utf8_lossy(input));
    return;
  }
  const std::u32string code_points = utf8_to_code_points(input);

  // Pure arithmetic, so it is handled before any converter is opened.
  if (name == "x-user-defined") {
    for (char32_t cp : code_points) {
      if (cp < 0x80) {
        on_bytes(std::string(1, static_cast<char>(cp)));
      } else if (cp >= 0xF780 && cp <= 0xF7FF) {
        // Maps the 128 private-use code points U+F780..U+F7FF onto bytes 0x80..0xFF: U+F7A1 gives
        // 0x21 + 0x80 = 0xA1.
        on_bytes(std::string(1, static_cast<char>(cp - 0xF780 + 0x80)));
      } else {
        on_error(cp);
      }
    }
    return;
  }

  UErrorCode status = U_ZERO_ERROR;
  // The name is copied into a std::string because ucnv_open needs a terminated C string, which a
  // string_view does not promise.
  Converter converter(ucnv_open(std::string(icu_converter_name(name)).c_str(), &status));
  if (!converter || U_FAILURE(status)) {
    // Only reachable if the ICU data lacks a converter the label table names.
    for (char32_t cp : code_points) {
      // ASCII still goes out as single bytes and everything else is reported, so the text degrades
      // to references or whatever on_error writes instead of being lost.
      if (cp < 0x80) {
        on_bytes(std::string(1, static_cast<char>(cp)));
      } else {
        on_error(cp);
      }
    }
    return;
  }
  // Shared with note_unencodable through the context pointer. It is the only signal that a code
  // point was skipped, because the callback clears ICU's own error.
  bool unencodable = false;
  ucnv_setFromUCallBack(converter.get(), note_unencodable, &unencodable, nullptr, nullptr, &status);

  // One code point at a time through one converter, so stateful encodings (ISO-2022-JP) keep
  // their state between code points and each error lands where it belongs in the output.
  char buffer[64];
  // Converts one short run of units and passes on any bytes it produced. `flush` tells ICU that
  // the input ends here, which makes a stateful converter return to its initial state. One code
  // point and its escape sequences fit well within the buffer, so there is no loop for a full one.
  const auto convert = [&](const UChar* source, const UChar* source_end, bool flush) {
    UErrorCode error = U_ZERO_ERROR;
    char* target = buffer;
    ucnv_fromUnicode(converter.get(), &target, buffer + sizeof buffer, &source, source_end, nullptr,
                     static_cast<UBool>(flush), &error);
    // Nothing may come out, as when a code point was skipped or a flush had no state to undo;
    // on_bytes is not called then.
    if (target != buffer) {
      on_bytes(std::string_view(buffer, static_cast<std::size_t>(target - buffer)));
    }
  };
  for (char32_t original : code_points) {
    const Adjusted adjusted = adjust_for_standard(name, original);
    if (adjusted.error) {
      on_error(adjusted.error_code_point);
      continue;
    }
    if (auto byte = japanese_single_byte(name, adjusted.code_point)) {
      // These bytes bypass the converter, which is possible only because japanese_single_byte()
      // answers for stateless encodings alone.
      on_bytes(std::string_view(&*byte, 1));
      continue;
    }
    UChar units[2];
    int32_t length = 0;
    UBool failed = false;
    // ICU takes UTF-16, so a code point above U+FFFF becomes a surrogate pair: U+1F600 is D83D
    // DE00. Two units are always enough, so `failed` is set only for a value above U+10FFFF.
    U16_APPEND(units, length, 2, static_cast<UChar32>(adjusted.code_point), failed);
    if (failed) {
      on_error(original);
      continue;
    }
    // Cleared before each code point; otherwise one failure would mark all the later ones as
    // unencodable too.
    unencodable = false;
    convert(units, units + length, false);
    if (unencodable) {
      // An error returns a stateful encoder to its initial state before the reference is written.
      convert(units, units, true);
      // Reports the input's own code point rather than the adjusted one, so the caller sees what
      // the text really contained.
      on_error(original);
    }
  }
  // An empty range with a valid pointer, used only to flush. ISO-2022-JP text ending in Japanese
  // characters needs this last step to write the escape back to ASCII; for stateless encodings it
  // adds nothing.
  const UChar none[1] = {0};
  convert(none, none, true);
}

}  // namespace halverd::support
