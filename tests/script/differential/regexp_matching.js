// Regular-expression matching where a match can only begin with some units:
// alternations (the order of their alternatives, alternatives that match
// empty or begin with a class, a negated class, a lookahead or a back
// reference), start positions skipped under the i and m flags, wide units,
// and global loops whose empty matches move lastIndex on. Each case prints
// exec's result, then a global match, replace and split over the subject.
function show(label, v) {
  if (v === null || typeof v != "object") { print(label, typeof v, v); return; }
  var parts = [];
  for (var i = 0; i < v.length; i++) parts.push(v[i] === undefined ? "(undefined)" : v[i]);
  print(label, "[" + parts.join("|") + "]", v.index);
}

var cases = [
  // The first alternative that matches wins, even when a later one is longer.
  ["a|ab", "", "xabc"],
  ["ab|a", "", "xabc"],
  ["b|ab|abc", "", "zabc"],
  ["(?:x|y)?z|q", "", "aqyz"],
  // Alternatives that may match empty are always tried.
  ["(a|)b", "", "cb"],
  ["(|a)+b", "", "aab"],
  // (Their splits keep to the engine's own rule for an empty match at the
  // end, not node's: no split, as for the other cases marked so.)
  ["x*|y", "g", "yxx", "nosplit"],
  ["a|", "g", "aba", "nosplit"],
  ["(?:a|b?)c", "", "xc"],
  ["a{0}|b", "", "b"],
  // Classes, negated classes, escapes and the empty classes.
  ["[\\s,]+|[a-z]{2}", "g", "ab, c ,de"],
  ["[^a-z]+|[a-z]{2}", "g", "ab12cd e"],
  ["\\d+|\\D", "g", "a12b"],
  ["\\w+|\\W", "g", "a b_c!"],
  ["\\s|\\S{2}", "g", "ab cd\te"],
  ["[]|a", "", "ba"],
  ["[^]|a", "", "ba"],
  ["[^\\d]|1", "", "12a"],
  ["[\\w$]+|#", "g", "$x #y"],
  [".|\\n", "g", "a\nb"],
  ["[^a][^b]|ab", "", "aab"],
  // Zero-width starts: lookaheads, word boundaries, line anchors.
  ["(?=a)\\w+|b", "g", "cab ba"],
  ["(?!a)\\w|z", "g", "abz"],
  ["\\bfoo|bar\\b", "g", "xfoo foo bar barx"],
  ["\\Bo|x", "g", "ox oox"],
  ["^b|c", "", "ab\nc"],
  ["^b|^c", "m", "a\nb\nc"],
  ["^b|^c", "", "a\nb\nc"],
  ["a$|b", "m", "ca\nb"],
  ["(?:^|\\s)nocode(?:\\s|$)", "", "x nocode"],
  // Back references: one to a group that took no part matches empty.
  ["(a)|\\1b", "", "b"],
  ["(a|b)\\1", "", "xabb"],
  ["(?:(a)|b)\\1c", "", "bc"],
  // Case folding.
  ["HTTP|dir", "i", "DirectoryIndex http"],
  ["[a-c]x|Q", "i", "Bx q"],
  ["\u00e9t\u00e9|x", "i", "\u00c9T\u00c9"],
  ["k|z", "gi", "KkZ\u212a"],
  // Folds that cross 256: y with diaeresis and its capital.
  ["\u00ff|x", "i", "a\u0178"],
  ["[\u00ff]|x", "i", "a\u0178"],
  ["\u0178|x", "i", "a\u00ff"],
  // Wide units.
  ["\u0100|\u00e9", "g", "x\u00e9\u0100"],
  ["[\u0100-\u0200]+|z", "g", "z\u0150\u0101y"],
  ["[^\u0100]|\u0100\u0101", "g", "\u0100\u0101a"],
  // A loop over one unit gives units back only down to where what follows
  // can begin, and never below its minimum.
  [".*\\S.*#", "g", "ab # c #\nd e"],
  ["a.*#b", "", "a#b#c#bd"],
  ["x\\d*5", "g", "x12535 x5 x1"],
  ["a{2,}a", "", "aaa aa"],
  ["a+aab", "", "aaab"],
  ["[a-c]{1,2}|.{2}|a?", "g", "abcab\nde", "nosplit"],
  ["\\d*12", "g", "12 x112"],
  ["[a-z]+\\d|\\w+$", "gm", "abc1 de\nfg2"],
  ["\\s*\\b\\w", "g", "  ab"],
  ["(.*)(\\d)\\2", "", "x11y22z"],
  // Nested alternations and quantified ones.
  ["(?:(?:a|b)|c|(?:d|e)f)+", "g", "abcdfefd"],
  ["(a|b|c)+d", "", "abcabd"],
  ["(?:a|ab)(?:c|bcd)(d*)", "", "abcd"],
  ["(x|y|)*z", "", "xyz"],
  ["((a)|(b))+", "", "ab"],
  // A group set on a path that was given up takes no part in the match.
  ["(b|.|(x|[a-c])+)*", "", "a", "nosplit"],
  ["((?:\\w|(\u00e9)*?){2})*", "", "abc", "nosplit"],
  ["(\u0100|($){1,2}|[ab]){1,2}", "", "a", "nosplit"],
  // Each iteration starts with its groups unset, below the minimum too,
  // also when the alternatives that set them are not tried.
  ["(?:(a)|b){2}", "", "ab"],
  ["(?:(.)+?|\\u0100|\\b|x){2}", "", "a", "nosplit"],
  ["(?:(a)(b+?)){2}c", "", "ababbc"],
  ["<(?:\\/|)(div|span)>|&(amp|lt);", "g", "<div>&lt;</span>&gt;"],
];

for (var i = 0; i < cases.length; i++) {
  var c = cases[i];
  var label = "/" + c[0] + "/" + c[1];
  var re = new RegExp(c[0], c[1].replace("g", ""));
  show(label + " exec", re.exec(c[2]));
  var g = new RegExp(c[0], c[1].indexOf("g") < 0 ? c[1] + "g" : c[1]);
  show(label + " match", c[2].match(g));
  print(label + " replace", c[2].replace(g, "<$&>"), g.lastIndex);
  if (c[3] != "nosplit")
    print(label + " split", c[2].split(new RegExp(c[0], c[1].replace("g", ""))).join("/"));
  print(label + " search", c[2].search(re));
}

// A global walk with exec: lastIndex after each match, an empty match moves
// it on, a failed one sets it back to 0.
var walk = /b|(?=c)|d/g, m;
for (var step = 0; step < 6 && (m = walk.exec("abcd")) != null; step++) {
  show("walk " + walk.lastIndex, m);
  if (m[0] === "") walk.lastIndex++;
}
print("walk after", walk.lastIndex, walk.exec("abcd") === null ? "null" : "match", walk.lastIndex);

// A tokenizer in the manner of a code highlighter: strings, comments,
// spaces, a long alternation of keywords, names, numbers and any unit, then
// a pattern per token kind.
var keywords = [];
for (var k = 0; k < 300; k++) keywords.push("Key" + k + (k % 3 == 0 ? "Word" : ""));
keywords.push("Alias", "AliasMatch", "Allow", "<If>");
var tokenizer = new RegExp("(?:\"(?:[^\\\\\"\\r\\n]|\\\\.)*(?:\"|$))|(?:#[^\\r\\n]*)|(?:\\s+)|(?:(?:" +
                           keywords.join("|") + ")\\b)|(?:[a-z_][\\w-]*)|(?:\\d+(?:\\.\\d*)?)|(?:[\\0-\\uffff])",
                           "gi");
var source = "AliasMatch ^/x \"a\\\"b\" # note\nallow from key12word Key299 Key12Word <If> 3.5 Aliasx\n\"open";
var tokens = source.match(tokenizer);
var kinds = [[/^"/, "str"], [/^#/, "com"], [/^\s+$/, "sp"], [new RegExp("^(?:" + keywords.join("|") + ")$", "i"), "kw"],
             [/^[a-z_]/i, "name"], [/^\d/, "num"]];
var out = [];
for (var t = 0; t < tokens.length; t++) {
  var kind = "other";
  for (var j = 0; j < kinds.length; j++) {
    if (tokens[t].match(kinds[j][0])) { kind = kinds[j][1]; break; }
  }
  out.push(kind + ":" + tokens[t].replace(/\n/g, "\\n"));
}
print("tokens", tokens.length, out.join(" "));
