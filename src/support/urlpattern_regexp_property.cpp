/*
 * Turns the text between the braces of a property escape into a CharSet in two stages. The name is
 * first looked up, exactly as spelled, in constant tables, which yields a kind and a canonical
 * name, or a failure with a hint about the likely spelling. The canonical name then goes to PCRE2
 * as a property escape, or, where a trial compile shows that PCRE2 does not know it, to ICU, whose
 * set is copied out item by item. The lookup has to come first, because both libraries match names
 * loosely and would let through spellings that ECMAScript rejects. No state is kept between calls.
 */
#include "support/urlpattern_regexp_property.h"

#ifndef PCRE2_CODE_UNIT_WIDTH
// pcre2.h needs the width before it is included: with 8, generic names such as pcre2_compile stand
// for the functions that take patterns as bytes, which is what the std::string escapes here hold.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <optional>

#include "support/ascii.h"

namespace halverd::support::urlpattern::regexp {
namespace {

// The name this unit uses first, then its aliases.
using Names = std::array<std::string_view, 3>;

// ECMA-262's table of binary Unicode properties, with their aliases from PropertyAliases.txt.
constexpr Names kBinaryProperties[] = {
    {"ASCII"},
    {"ASCII_Hex_Digit", "AHex"},
    {"Alphabetic", "Alpha"},
    {"Any"},
    {"Assigned"},
    {"Bidi_Control", "Bidi_C"},
    {"Bidi_Mirrored", "Bidi_M"},
    {"Case_Ignorable", "CI"},
    {"Cased"},
    {"Changes_When_Casefolded", "CWCF"},
    {"Changes_When_Casemapped", "CWCM"},
    {"Changes_When_Lowercased", "CWL"},
    {"Changes_When_NFKC_Casefolded", "CWKCF"},
    {"Changes_When_Titlecased", "CWT"},
    {"Changes_When_Uppercased", "CWU"},
    {"Dash"},
    {"Default_Ignorable_Code_Point", "DI"},
    {"Deprecated", "Dep"},
    {"Diacritic", "Dia"},
    {"Emoji"},
    {"Emoji_Component", "EComp"},
    {"Emoji_Modifier", "EMod"},
    {"Emoji_Modifier_Base", "EBase"},
    {"Emoji_Presentation", "EPres"},
    {"Extended_Pictographic", "ExtPict"},
    {"Extender", "Ext"},
    {"Grapheme_Base", "Gr_Base"},
    {"Grapheme_Extend", "Gr_Ext"},
    {"Hex_Digit", "Hex"},
    {"IDS_Binary_Operator", "IDSB"},
    {"IDS_Trinary_Operator", "IDST"},
    {"ID_Continue", "IDC"},
    {"ID_Start", "IDS"},
    {"Ideographic", "Ideo"},
    {"Join_Control", "Join_C"},
    {"Logical_Order_Exception", "LOE"},
    {"Lowercase", "Lower"},
    {"Math"},
    {"Noncharacter_Code_Point", "NChar"},
    {"Pattern_Syntax", "Pat_Syn"},
    {"Pattern_White_Space", "Pat_WS"},
    {"Quotation_Mark", "QMark"},
    {"Radical"},
    {"Regional_Indicator", "RI"},
    {"Sentence_Terminal", "STerm"},
    {"Soft_Dotted", "SD"},
    {"Terminal_Punctuation", "Term"},
    {"Unified_Ideograph", "UIdeo"},
    {"Uppercase", "Upper"},
    {"Variation_Selector", "VS"},
    {"White_Space", "WSpace", "space"},
    {"XID_Continue", "XIDC"},
    {"XID_Start", "XIDS"},
};

// The binary properties of strings, which ECMA-262 allows with the "v" flag only.
constexpr std::string_view kPropertiesOfStrings[] = {"Basic_Emoji",
                                                     "Emoji_Keycap_Sequence",
                                                     "RGI_Emoji_Modifier_Sequence",
                                                     "RGI_Emoji_Flag_Sequence",
                                                     "RGI_Emoji_Tag_Sequence",
                                                     "RGI_Emoji_ZWJ_Sequence",
                                                     "RGI_Emoji"};

// General_Category values from PropertyValueAliases.txt: the short name (PCRE2's), the long
// name, and an extra alias.
constexpr Names kGeneralCategories[] = {
    {"C", "Other"},
    {"Cc", "Control", "cntrl"},
    {"Cf", "Format"},
    {"Cn", "Unassigned"},
    {"Co", "Private_Use"},
    {"Cs", "Surrogate"},
    {"L", "Letter"},
    {"LC", "Cased_Letter"},
    {"Ll", "Lowercase_Letter"},
    {"Lm", "Modifier_Letter"},
    {"Lo", "Other_Letter"},
    {"Lt", "Titlecase_Letter"},
    {"Lu", "Uppercase_Letter"},
    {"M", "Mark", "Combining_Mark"},
    {"Mc", "Spacing_Mark"},
    {"Me", "Enclosing_Mark"},
    {"Mn", "Nonspacing_Mark"},
    {"N", "Number"},
    {"Nd", "Decimal_Number", "digit"},
    {"Nl", "Letter_Number"},
    {"No", "Other_Number"},
    {"P", "Punctuation", "punct"},
    {"Pc", "Connector_Punctuation"},
    {"Pd", "Dash_Punctuation"},
    {"Pe", "Close_Punctuation"},
    {"Pf", "Final_Punctuation"},
    {"Pi", "Initial_Punctuation"},
    {"Po", "Other_Punctuation"},
    {"Ps", "Open_Punctuation"},
    {"S", "Symbol"},
    {"Sc", "Currency_Symbol"},
    {"Sk", "Modifier_Symbol"},
    {"Sm", "Math_Symbol"},
    {"So", "Other_Symbol"},
    {"Z", "Separator"},
    {"Zl", "Line_Separator"},
    {"Zp", "Paragraph_Separator"},
    {"Zs", "Space_Separator"},
};

// Script values from PropertyValueAliases.txt (Unicode 17.0): the long name (PCRE2's and ICU's),
// the four-letter code, and an extra alias. Listed here rather than asked of ICU, whose names
// match loosely, include ISO 15924 codes that are no Unicode script, and stop at its own
// Unicode version.
constexpr Names kScripts[] = {
    {"Adlam", "Adlm"},
    {"Ahom"},
    {"Anatolian_Hieroglyphs", "Hluw"},
    {"Arabic", "Arab"},
    {"Armenian", "Armn"},
    {"Avestan", "Avst"},
    {"Balinese", "Bali"},
    {"Bamum", "Bamu"},
    {"Bassa_Vah", "Bass"},
    {"Batak", "Batk"},
    {"Bengali", "Beng"},
    {"Beria_Erfe", "Berf"},
    {"Bhaiksuki", "Bhks"},
    {"Bopomofo", "Bopo"},
    {"Brahmi", "Brah"},
    {"Braille", "Brai"},
    {"Buginese", "Bugi"},
    {"Buhid", "Buhd"},
    {"Canadian_Aboriginal", "Cans"},
    {"Carian", "Cari"},
    {"Caucasian_Albanian", "Aghb"},
    {"Chakma", "Cakm"},
    {"Cham"},
    {"Cherokee", "Cher"},
    {"Chorasmian", "Chrs"},
    {"Common", "Zyyy"},
    {"Coptic", "Copt", "Qaac"},
    {"Cuneiform", "Xsux"},
    {"Cypriot", "Cprt"},
    {"Cypro_Minoan", "Cpmn"},
    {"Cyrillic", "Cyrl"},
    {"Deseret", "Dsrt"},
    {"Devanagari", "Deva"},
    {"Dives_Akuru", "Diak"},
    {"Dogra", "Dogr"},
    {"Duployan", "Dupl"},
    {"Egyptian_Hieroglyphs", "Egyp"},
    {"Elbasan", "Elba"},
    {"Elymaic", "Elym"},
    {"Ethiopic", "Ethi"},
    {"Garay", "Gara"},
    {"Georgian", "Geor"},
    {"Glagolitic", "Glag"},
    {"Gothic", "Goth"},
    {"Grantha", "Gran"},
    {"Greek", "Grek"},
    {"Gujarati", "Gujr"},
    {"Gunjala_Gondi", "Gong"},
    {"Gurmukhi", "Guru"},
    {"Gurung_Khema", "Gukh"},
    {"Han", "Hani"},
    {"Hangul", "Hang"},
    {"Hanifi_Rohingya", "Rohg"},
    {"Hanunoo", "Hano"},
    {"Hatran", "Hatr"},
    {"Hebrew", "Hebr"},
    {"Hiragana", "Hira"},
    {"Imperial_Aramaic", "Armi"},
    {"Inherited", "Zinh", "Qaai"},
    {"Inscriptional_Pahlavi", "Phli"},
    {"Inscriptional_Parthian", "Prti"},
    {"Javanese", "Java"},
    {"Kaithi", "Kthi"},
    {"Kannada", "Knda"},
    {"Katakana", "Kana"},
    {"Katakana_Or_Hiragana", "Hrkt"},
    {"Kawi"},
    {"Kayah_Li", "Kali"},
    {"Kharoshthi", "Khar"},
    {"Khitan_Small_Script", "Kits"},
    {"Khmer", "Khmr"},
    {"Khojki", "Khoj"},
    {"Khudawadi", "Sind"},
    {"Kirat_Rai", "Krai"},
    {"Lao", "Laoo"},
    {"Latin", "Latn"},
    {"Lepcha", "Lepc"},
    {"Limbu", "Limb"},
    {"Linear_A", "Lina"},
    {"Linear_B", "Linb"},
    {"Lisu"},
    {"Lycian", "Lyci"},
    {"Lydian", "Lydi"},
    {"Mahajani", "Mahj"},
    {"Makasar", "Maka"},
    {"Malayalam", "Mlym"},
    {"Mandaic", "Mand"},
    {"Manichaean", "Mani"},
    {"Marchen", "Marc"},
    {"Masaram_Gondi", "Gonm"},
    {"Medefaidrin", "Medf"},
    {"Meetei_Mayek", "Mtei"},
    {"Mende_Kikakui", "Mend"},
    {"Meroitic_Cursive", "Merc"},
    {"Meroitic_Hieroglyphs", "Mero"},
    {"Miao", "Plrd"},
    {"Modi"},
    {"Mongolian", "Mong"},
    {"Mro", "Mroo"},
    {"Multani", "Mult"},
    {"Myanmar", "Mymr"},
    {"Nabataean", "Nbat"},
    {"Nag_Mundari", "Nagm"},
    {"Nandinagari", "Nand"},
    {"New_Tai_Lue", "Talu"},
    {"Newa"},
    {"Nko", "Nkoo"},
    {"Nushu", "Nshu"},
    {"Nyiakeng_Puachue_Hmong", "Hmnp"},
    {"Ogham", "Ogam"},
    {"Ol_Chiki", "Olck"},
    {"Ol_Onal", "Onao"},
    {"Old_Hungarian", "Hung"},
    {"Old_Italic", "Ital"},
    {"Old_North_Arabian", "Narb"},
    {"Old_Permic", "Perm"},
    {"Old_Persian", "Xpeo"},
    {"Old_Sogdian", "Sogo"},
    {"Old_South_Arabian", "Sarb"},
    {"Old_Turkic", "Orkh"},
    {"Old_Uyghur", "Ougr"},
    {"Oriya", "Orya"},
    {"Osage", "Osge"},
    {"Osmanya", "Osma"},
    {"Pahawh_Hmong", "Hmng"},
    {"Palmyrene", "Palm"},
    {"Pau_Cin_Hau", "Pauc"},
    {"Phags_Pa", "Phag"},
    {"Phoenician", "Phnx"},
    {"Psalter_Pahlavi", "Phlp"},
    {"Rejang", "Rjng"},
    {"Runic", "Runr"},
    {"Samaritan", "Samr"},
    {"Saurashtra", "Saur"},
    {"Sharada", "Shrd"},
    {"Shavian", "Shaw"},
    {"Siddham", "Sidd"},
    {"Sidetic", "Sidt"},
    {"SignWriting", "Sgnw"},
    {"Sinhala", "Sinh"},
    {"Sogdian", "Sogd"},
    {"Sora_Sompeng", "Sora"},
    {"Soyombo", "Soyo"},
    {"Sundanese", "Sund"},
    {"Sunuwar", "Sunu"},
    {"Syloti_Nagri", "Sylo"},
    {"Syriac", "Syrc"},
    {"Tagalog", "Tglg"},
    {"Tagbanwa", "Tagb"},
    {"Tai_Le", "Tale"},
    {"Tai_Tham", "Lana"},
    {"Tai_Viet", "Tavt"},
    {"Tai_Yo", "Tayo"},
    {"Takri", "Takr"},
    {"Tamil", "Taml"},
    {"Tangsa", "Tnsa"},
    {"Tangut", "Tang"},
    {"Telugu", "Telu"},
    {"Thaana", "Thaa"},
    {"Thai"},
    {"Tibetan", "Tibt"},
    {"Tifinagh", "Tfng"},
    {"Tirhuta", "Tirh"},
    {"Todhri", "Todr"},
    {"Tolong_Siki", "Tols"},
    {"Toto"},
    {"Tulu_Tigalari", "Tutg"},
    {"Ugaritic", "Ugar"},
    {"Unknown", "Zzzz"},
    {"Vai", "Vaii"},
    {"Vithkuqi", "Vith"},
    {"Wancho", "Wcho"},
    {"Warang_Citi", "Wara"},
    {"Yezidi", "Yezi"},
    {"Yi", "Yiii"},
    {"Zanabazar_Square", "Zanb"},
};

// The kind decides who supplies the set. A general category goes to PCRE2 unconditionally, a
// binary property or a script goes to PCRE2 if it knows the name and to ICU otherwise, and a
// property of strings goes straight to ICU.
enum class Kind { GeneralCategory, Binary, OfStrings, Script, ScriptExtensions };

// A successful lookup. The name views a string literal in one of the tables, not the pattern, so
// it stays valid after the pattern text is gone.
struct Property {
  Kind kind;
  std::string_view name;  // canonical
};

// The first name of the row that spells name exactly.
template <std::size_t N>
std::optional<std::string_view> find(const Names (&table)[N], std::string_view name) {
  for (const Names& names : table) {
    for (std::string_view alias : names) {
      // Rows with fewer than three names are padded with empty views. Without the emptiness test,
      // an empty name, as in \p{} or \p{sc=}, would match the padding of the first short row and
      // be accepted.
      if (!alias.empty() && alias == name) return names[0];
    }
  }
  return std::nullopt;
}

// The name, spelled as a table writes it, when it differs from one only in case.
template <std::size_t N>
std::optional<std::string_view> find_ignoring_case(const Names (&table)[N], std::string_view name) {
  for (const Names& names : table) {
    for (std::string_view alias : names) {
      // Returns the alias that matched, not the first name of its row, so that the hint stays
      // close to what was written: "grek" suggests "Grek", not "Greek".
      if (!alias.empty() && ascii::equals_ignoring_case(alias, name)) return alias;
    }
  }
  return std::nullopt;
}

// Resolves a name written without "=". Scripts are left out on purpose: \p{Greek} is no valid
// ECMAScript, so it gives nullopt here and lone_hint explains the right form.
std::optional<Property> lone_property(std::string_view name) {
  if (auto gc = find(kGeneralCategories, name)) return Property{Kind::GeneralCategory, *gc};
  if (auto binary = find(kBinaryProperties, name)) return Property{Kind::Binary, *binary};
  for (std::string_view p : kPropertiesOfStrings) {
    if (p == name) return Property{Kind::OfStrings, p};
  }
  return std::nullopt;
}

// The end of the error message for a name that lone_property did not find, or an empty string when
// nothing resembles it. "Greek" is told to use Script=Greek or Script_Extensions=Greek, while "lu"
// is asked whether "Lu" was meant.
std::string lone_hint(std::string_view name) {
  if (auto script = find(kScripts, name)) {
    return ": a script is written Script=" + std::string(name) +
           " or Script_Extensions=" + std::string(name);
  }
  // The tables are tried in turn and the first match is kept, which is why each later step tests
  // spelled. Scripts come last, as they are not valid alone: "greek" suggests "Greek", which in
  // turn leads to the hint about Script=.
  std::optional<std::string_view> spelled = find_ignoring_case(kGeneralCategories, name);
  if (!spelled) spelled = find_ignoring_case(kBinaryProperties, name);
  for (std::string_view p : kPropertiesOfStrings) {
    if (!spelled && ascii::equals_ignoring_case(p, name)) spelled = p;
  }
  if (!spelled) spelled = find_ignoring_case(kScripts, name);
  if (spelled) return "; names are case-sensitive: did you mean " + std::string(*spelled) + "?";
  return {};
}

PropertyFailure invalid(std::string message) {
  return {PropertyError::Invalid, std::move(message)};
}

// Splits and checks the text, where written is the whole escape and serves only the error
// messages. For "sc=Grek" the name is "sc" and the value "Grek", which gives the kind Script and
// the canonical name "Greek". Every failure from here is Invalid, since the tables alone decide
// what ECMAScript accepts.
Result<Property, PropertyFailure> resolve(std::string_view text, std::string_view written) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    if (auto property = lone_property(text)) return *property;
    return Unexpected{invalid("unknown property " + std::string(written) + lone_hint(text))};
  }
  // The split is at the first "=", so a second one stays in the value and makes its lookup fail.
  // An empty name, as in "=Greek", falls through to the unknown property error.
  const std::string_view name = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  // Left unset because each branch below either assigns it or returns.
  Kind kind;
  if (name == "General_Category" || name == "gc") {
    kind = Kind::GeneralCategory;
  } else if (name == "Script" || name == "sc") {
    kind = Kind::Script;
  } else if (name == "Script_Extensions" || name == "scx") {
    kind = Kind::ScriptExtensions;
  } else {
    // The hint is only for names that are valid alone: "Alphabetic=Yes" is told that the property
    // takes no value, while "Foo=Yes" is just reported as unknown.
    std::string hint = lone_property(name) ? ": only General_Category, Script and "
                                             "Script_Extensions take a value"
                                           : "";
    return Unexpected{invalid("unknown property " + std::string(written) + hint)};
  }
  const bool gc = kind == Kind::GeneralCategory;
  // Script and Script_Extensions take the same values, so one table serves both.
  const auto canonical = gc ? find(kGeneralCategories, value) : find(kScripts, value);
  if (canonical) return Property{kind, *canonical};
  const auto spelled =
      gc ? find_ignoring_case(kGeneralCategories, value) : find_ignoring_case(kScripts, value);
  return Unexpected{invalid(
      "unknown value of " + std::string(name) + " in " + std::string(written) +
      (spelled ? "; values are case-sensitive: did you mean " + std::string(*spelled) + "?" : ""))};
}

// Whether PCRE2 knows a property escape (its names match loosely, so only canonical names from
// the tables above reach it).
bool pcre2_has(const std::string& escape) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Compiled only to see whether it succeeds; the error code and offset are required arguments
  // whose results are not used. PCRE2_UTF and PCRE2_UCP turn on UTF-8 and Unicode properties for
  // the trial. Any failure to compile counts as PCRE2 lacking the property, which sends the caller
  // to ICU.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(escape.data()), escape.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  pcre2_code_free(code);
  return code != nullptr;
}

// Lets a unique_ptr own ICU's set, so that each early return in icu_set releases it.
struct UsetCloser {
  void operator()(USet* set) const { uset_close(set); }
};

// ICU's set for an integer property value, as code point ranges and strings.
std::optional<CharSet> icu_set(UProperty property, int value, bool ignore_case) {
  std::unique_ptr<USet, UsetCloser> set(uset_openEmpty());
  UErrorCode status = U_ZERO_ERROR;
  // A failure here, such as a property this ICU cannot enumerate, becomes nullopt, which
  // property_escape reports as NotSupported. An empty set is not a failure: it is returned as a
  // set that matches nothing.
  uset_applyIntPropertyValue(set.get(), property, value, &status);
  if (U_FAILURE(status)) return std::nullopt;
  CharSet out;
  // Items are both the ranges and the strings of the set, so one loop reads them all.
  const int32_t items = uset_getItemCount(set.get());
  for (int32_t i = 0; i < items; ++i) {
    UChar32 low = 0;
    UChar32 high = 0;
    // Room for a string of 64 UTF-16 units. ICU reports a longer one as a buffer overflow error,
    // so the whole set is given up instead of keeping a truncated string.
    std::array<UChar, 64> units{};
    status = U_ZERO_ERROR;
    const int32_t length =
        uset_getItem(set.get(), i, &low, &high, units.data(), units.size(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A length of zero marks a range, with both ends included; a single code point has low equal
    // to high. Otherwise the item is a string and units holds it.
    if (length == 0) {
      out.ranges.emplace_back(static_cast<char32_t>(low), static_cast<char32_t>(high));
      continue;
    }
    std::u32string text;
    // U16_NEXT moves at forward by one unit, or by two for a surrogate pair, hence the loop
    // without an increment. A flag made of two regional indicators is four units long and becomes
    // two code points.
    for (int32_t at = 0; at < length;) {
      UChar32 c = 0;
      U16_NEXT(units.data(), at, length, c);
      text += static_cast<char32_t>(c);
    }
    // Counted in code points, not units: one code point above U+FFFF arrives as two units but
    // still belongs with the ranges.
    if (text.size() == 1) {
      out.ranges.emplace_back(text[0], text[0]);
    } else {
      // Set operations compare strings by their case foldings under ignoreCase.
      out.strings.insert(ignore_case ? fold_case(text) : text);
      out.may_contain_strings = true;
    }
  }
  return out;
}

// The major and minor version of ICU's Unicode data, for the NotSupported messages. PCRE2 carries
// its own data, whose version may differ.
std::string unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

// A PCRE2 property escape as a set, widened under ignoreCase to whole case-folding classes:
// PCRE2's caseless matching of the added code points and of a negated class then agrees with
// ECMAScript's.
CharSet pcre2_property(const std::string& property, bool negated, bool ignore_case) {
  CharSet set;
  if (!ignore_case) {
    // Dropping the first two characters leaves the braces and any prefix: "\p{sc:Greek}" becomes
    // "\P{sc:Greek}".
    set.class_items.push_back(negated ? "\\P" + property.substr(2) : property);
    return set;
  }
  const std::string widened = property + case_partners_outside(property);
  if (!negated) {
    set.class_items.push_back(widened);
    return set;
  }
  // The complement is taken after widening. For \P{Lu} under ignoreCase, "a" has to be excluded
  // along with "A"; a plain \P{Lu} would let it in, as "a" itself is not in Lu.
  return single_expression("[^" + widened + "]");
}

}  // namespace

// Returns from inside the switch when PCRE2 can supply the set; a break means that ICU has to.
Result<CharSet, PropertyFailure> property_escape(std::string_view text, bool negated,
                                                 bool ignore_case) {
  const std::string written = std::string(negated ? "\\P{" : "\\p{") + std::string(text) + "}";
  auto property = resolve(text, written);
  if (!property) return Unexpected{std::move(property.error())};
  // Copied because ICU's lookups take a null-terminated string, which a string_view does not
  // promise.
  const std::string name(property->name);
  switch (property->kind) {
    case Kind::GeneralCategory:
      // There is no trial compile and no ICU fallback here, so the first name of each row in
      // kGeneralCategories must be one that PCRE2 accepts: \p{Letter} is passed on as \p{L}.
      return pcre2_property("\\p{" + name + "}", negated, ignore_case);
    case Kind::Binary:
      // PCRE2 has no Assigned; it is every code point but the unassigned ones.
      if (name == "Assigned") return pcre2_property("\\p{Cn}", !negated, ignore_case);
      if (pcre2_has("\\p{" + name + "}")) {
        return pcre2_property("\\p{" + name + "}", negated, ignore_case);
      }
      break;
    case Kind::OfStrings:
      // ECMAScript makes \P{RGI_Emoji} a syntax error, since a complement is made of single code
      // points and has no place for strings. With this return, only binary properties and scripts
      // can reach the complement at the end.
      if (negated) {
        return Unexpected{invalid(written + " negates a property of strings")};
      }
      break;
    case Kind::Script:
    case Kind::ScriptExtensions: {
      // The prefix keeps the two properties apart: in PCRE2 a bare script name stands for
      // Script_Extensions, not Script.
      const std::string escape =
          std::string(property->kind == Kind::Script ? "\\p{sc:" : "\\p{scx:") + name + "}";
      if (pcre2_has(escape)) return pcre2_property(escape, negated, ignore_case);
      break;
    }
  }
  // What PCRE2 lacks comes from ICU, as plain ranges (and strings), which PCRE2's caseless
  // matching widens by itself.
  std::optional<CharSet> set;
  if (property->kind == Kind::Script || property->kind == Kind::ScriptExtensions) {
    // Looked up under UCHAR_SCRIPT for both kinds, as the extensions use the same script codes.
    const int script = u_getPropertyValueEnum(UCHAR_SCRIPT, name.c_str());
    if (script != UCHAR_INVALID_CODE) {
      set = icu_set(property->kind == Kind::Script ? UCHAR_SCRIPT : UCHAR_SCRIPT_EXTENSIONS, script,
                    ignore_case);
    }
    // The name passed the tables, so the pattern is valid ECMAScript and the failure is
    // NotSupported, not Invalid.
    if (!set) {
      return Unexpected{PropertyFailure{PropertyError::NotSupported,
                                        written + ": this system's Unicode data (" +
                                            unicode_version() + ") has no script " + name}};
    }
  } else {
    const UProperty binary = u_getPropertyEnum(name.c_str());
    // Serves binary properties and properties of strings alike; the value 1 selects what has the
    // property.
    if (binary != UCHAR_INVALID_CODE) set = icu_set(binary, 1, ignore_case);
    if (!set) {
      return Unexpected{PropertyFailure{PropertyError::NotSupported,
                                        written + ": this system's Unicode data (" +
                                            unicode_version() + ") has no such property"}};
    }
  }
  // Both branches above return when there is no set, so it holds a value here.
  return negated ? complement(*set) : std::move(*set);
}

}  // namespace halverd::support::urlpattern::regexp
