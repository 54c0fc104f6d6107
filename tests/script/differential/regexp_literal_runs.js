// Runs of plain characters in patterns: where a run ends before a quantified
// character, a brace or bracket that is a character of its own, an
// alternation's bar or a group, and case-insensitive class ranges reaching
// past 255 (whose first-unit test must still admit the folded units).
function show(label, re, text) {
  var m = re.exec(text);
  print(label, m == null ? "null" : m.index + ":" + m.join("|"));
}
show("quantified last", /abc+/, "xabccc");
show("star inside", /abc*d/, "abd abcccd");
show("optional", /abc?d/, "abd");
show("counted", /abc{2}d/, "abcd abccd");
show("counted range", /xy{1,2}z/, "xyyyz xyyz");
show("lazy", /abc+?/, "abccc");
show("brace text", /ab{,}c/, "ab{,}c");
show("brace open", /a{b/, "a{b");
show("closers", /a}b]c/, "a}b]c");
show("alternatives", /foo|barbaz|qux/, "xbarbazy");
show("groups", /(ab)(cd)+e/, "abcdcde");
show("non-capturing", /(?:ab|cd)ef/, "cdef");
show("anchored", /^abc$/, "abc");
show("bounded words", /\b(?:alpha|beta|gamma)\b/, "a gammas gamma");
show("dot inside", /ab.de/, "abxde");
show("escapes inside", /ab\.c\d/, "ab.c7");
show("ignore case", /HeLLo+/i, "hellooo");
show("ignore case alternatives", /\b(?:alias|redirect|rewriterule)\b/i, "x RewriteRule y");
show("long run then plus", /abcdefghij+/, "abcdefghijjj");
show("wide run", /\u00e9t\u00e9+/, "\u00e9t\u00e9\u00e9");
show("wide range ignoring case", /[\u0100-\uffff]/i, "a\u00ff");
show("whole range ignoring case", /x[\0-\uffff]/i, "xQ");
show("negated wide range ignoring case", /[^\u0100-\uffff]+/i, "\u0178ab\u00ffc");
show("range into wide ignoring case", /[a-\u017f]+/i, "\u0178Z");
// Keyword lists as highlighters build them.
var words = [];
for (var i = 0; i < 300; i++) words.push("w" + i + "x");
var keywords = new RegExp("^(?:" + words.join("|") + ")\\b");
show("keyword list first", keywords, "w0x");
show("keyword list last", keywords, "w299x y");
show("keyword list none", keywords, "w300x");
