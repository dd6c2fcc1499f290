#!/usr/bin/env node
// Writes urlpattern_property_table.h: every property name ECMAScript's \p{..} accepts with the
// "v" flag, a code point (or string) each one matches and one it does not, as this node's
// RegExp answers, and names it refuses.
//
// usage: NODE_PATH=<folder with the npm packages unicode-property-aliases-ecmascript and
//        unicode-property-value-aliases-ecmascript> node urlpattern_property_table.js \
//        > urlpattern_property_table.h && clang-format-14 -i urlpattern_property_table.h
'use strict';
const aliases = require('unicode-property-aliases-ecmascript').default;
const valueAliases = require('unicode-property-value-aliases-ecmascript');

// Scripts that Unicode added after 15.0, the version of Debian 12's ICU: refused as not
// supported until the system's data has them.
const newerScripts = new Set(['Garay', 'Gurung_Khema', 'Kirat_Rai', 'Ol_Onal', 'Sunuwar', 'Todhri',
  'Tulu_Tigalari', 'Beria_Erfe', 'Sidetic', 'Tai_Yo', 'Tolong_Siki']);
const stringProperties = ['Basic_Emoji', 'Emoji_Keycap_Sequence', 'RGI_Emoji_Modifier_Sequence',
  'RGI_Emoji_Flag_Sequence', 'RGI_Emoji_Tag_Sequence', 'RGI_Emoji_ZWJ_Sequence', 'RGI_Emoji'];
const emoji = ['\u{1F600}', '#\uFE0F\u20E3', '\u{1F44D}\u{1F3FD}', '\u{1F1EB}\u{1F1F7}',
  '\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}', '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}'];

const matches = (body, text) => new RegExp(`^\\p{${body}}$`, 'v').test(text);
const valid = body => { try { new RegExp(`\\p{${body}}`, 'v'); return true; } catch { return false; } };

// The lowest code point in the property and the lowest one outside it (null when there is none
// or, for surrogates and U+0000, when a C string cannot hold it). Skipping new assignments: the
// lowest code point of a property has been in Unicode for long.
function samples(body, also = body) {
  let inside = null;
  let outside = null;
  for (let c = 1; c <= 0x10FFFF && (inside === null || outside === null); ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const s = String.fromCodePoint(c);
    if (matches(body, s) && matches(also, s)) inside ??= s;
    if (!matches(body, s) && !matches(also, s)) outside ??= s;
  }
  return [inside, outside];
}

const rows = [];
const add = (body, expect, inside = null, outside = null) => rows.push({ body, expect, inside, outside });
const addValid = body => {
  if (!valid(body)) throw new Error(`node refuses \\p{${body}}`);
  add(body, 'Match', ...samples(body));
};

const generalCategories = new Map();
for (const [alias, canonical] of valueAliases.get('General_Category')) {
  if (!generalCategories.has(canonical)) generalCategories.set(canonical, []);
  generalCategories.get(canonical).push(alias);
}
for (const [canonical, names] of generalCategories) {
  for (const name of [canonical, ...names]) addValid(name);
  addValid(`gc=${names[0]}`);
  addValid(`General_Category=${canonical}`);
}

const binary = new Map([['ASCII', []], ['Any', []], ['Assigned', []]]);
for (const [alias, canonical] of aliases) {
  if (['General_Category', 'Script', 'Script_Extensions'].includes(canonical)) continue;
  if (!binary.has(canonical)) binary.set(canonical, []);
  if (alias !== canonical) binary.get(canonical).push(alias);
}
for (const [canonical, names] of binary) for (const name of [canonical, ...names]) addValid(name);

for (const name of stringProperties) {
  add(name, 'StringsMatch', emoji.find(s => matches(name, s)), 'a');
  add(name.toLowerCase(), 'Invalid');
}

const scripts = new Map();
for (const [alias, canonical] of valueAliases.get('Script')) {
  if (!scripts.has(canonical)) scripts.set(canonical, []);
  if (alias !== canonical) scripts.get(canonical).push(alias);
}
for (const [canonical, names] of scripts) {
  const short = names[0] ?? canonical;
  const forms = [`Script=${canonical}`, `sc=${short}`, `scx=${canonical}`, `Script_Extensions=${short}`];
  // Script_Extensions of the common marks and signs change from version to version; a code
  // point in both properties is the script's own.
  const [inside, outside] =
      canonical === 'Katakana_Or_Hiragana' ? [null, 'a'] : samples(forms[0], forms[2]);
  for (const form of forms) {
    if (canonical === 'Katakana_Or_Hiragana') {
      // ECMA-262 takes every value of PropertyValueAliases.txt; this one has no code point
      // (V8 refuses it for that).
      add(form, 'Match', inside, outside);
      continue;
    }
    if (!matches(form, inside) || matches(form, outside)) throw new Error(`samples of ${form}`);
    add(form, newerScripts.has(canonical) ? 'NewerThanData' : 'Match', inside, outside);
  }
  for (const name of [canonical, ...names]) if (!valid(name)) add(name, 'Invalid');
  if (!valid(`Script=${canonical.toLowerCase()}`)) add(`Script=${canonical.toLowerCase()}`, 'Invalid');
}

// Near misses: other spellings, PCRE2's and other engines' names, other properties.
const misses = ['lu', 'l', 'LU', 'letter', 'LETTER', 'lowercase_letter', 'Lowercase letter', 'L&', 'gc=L&',
  'gc=lu', 'General_Category=letter', 'general_category=Letter', 'GC=Lu', 'Gc=Lu', 'sc=latn', 'SC=Latn',
  'Script=latin', 'script=Latin', 'scx=LATIN', 'sc=Lu', 'gc=Latin', 'Script=L', 'Xan', 'Xwd', 'Xsp', 'Xps',
  'Xuc', 'ascii', 'any', 'assigned', 'alphabetic', 'White_space', 'white_space', 'WHITE_SPACE', 'Alphabetic=Y',
  'Alphabetic=Yes', 'Lowercase=True', 'Block=Basic_Latin', 'blk=ASCII', 'InBasic_Latin', 'IsLatin',
  'bc=L', 'Bidi_Class=L', 'Hyphen', 'Grapheme_Link', 'Prepended_Concatenation_Mark',
  'Full_Composition_Exclusion', 'ID_Compat_Math_Start', 'IDS_Unary_Operator', 'InCB', 'alnum', 'blank',
  'graph', 'print', 'xdigit', 'Emoji=Yes', 'Script', 'sc', 'General_Category', 'gc', 'Script_Extensions',
  'scx', 'Script=', '=Latin', 'gc=L=L', 'Letter_', '_Letter', 'L_', 'Lu1', 'Zsye', 'Hans', 'Latf', 'Zmth',
  'sc=Zsye', 'sc=Hans', 'sc=Jpan', 'scx=Kore', 'sc=Zxxx'];
for (const body of misses) {
  if (valid(body)) throw new Error(`node takes \\p{${body}}`);
  add(body, 'Invalid');
}

// A C string literal; a hex escape ends where a hex digit follows, so the literal is split there.
const cpp = s => {
  if (s === null) return 'nullptr';
  let out = '';
  let escaped = false;
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (c >= 0x20 && c < 0x7F && ch !== '"' && ch !== '\\') {
      if (escaped && /[0-9A-Fa-f]/.test(ch)) out += '" "';
      out += ch;
      escaped = false;
    } else {
      for (const b of Buffer.from(ch, 'utf8')) out += '\\x' + b.toString(16).toUpperCase().padStart(2, '0');
      escaped = true;
    }
  }
  return `"${out}"`;
};
const out = [];
out.push('#pragma once');
out.push('');
out.push('// Generated by urlpattern_property_table.js from ECMAScript\'s property names and the');
out.push(`// RegExp of node ${process.versions.node} (Unicode ${process.versions.unicode}). Do not edit by hand.`);
out.push('');
out.push('namespace halverd::support::urlpattern {');
out.push('');
out.push('// StringsMatch: a property of strings, which \\P{..} may not negate.');
out.push('enum class PropertyExpect { Match, StringsMatch, Invalid, NewerThanData };');
out.push('');
out.push('struct PropertyRow {');
out.push('  const char* body;  // between the braces of \\p{..}');
out.push('  PropertyExpect expect;');
out.push('  const char* inside;   // matched by \\p{body}; nullptr when there is none');
out.push('  const char* outside;  // not matched; nullptr when there is none');
out.push('};');
out.push('');
out.push('inline constexpr PropertyRow kPropertyRows[] = {');
for (const r of rows) out.push(`    {${cpp(r.body)}, PropertyExpect::${r.expect}, ${cpp(r.inside)}, ${cpp(r.outside)}},`);
out.push('};');
out.push('');
out.push('}  // namespace halverd::support::urlpattern');
console.log(out.join('\n'));
