// Regular expressions used again and again: the same literal in a loop,
// the same pattern text compiled many times (with the same and with other
// flags), lastIndex across global matches and after a failed one, captures
// cleared between iterations, compile() changing a regexp between calls,
// and replacers that use the regexp being replaced with.
function show(label, v) {
  if (v === null || typeof v != "object") { print(label, typeof v, v); return; }
  var parts = [];
  for (var i = 0; i < v.length; i++) parts.push(v[i] === undefined ? "(undefined)" : v[i]);
  print(label, "[" + parts.join("|") + "]", v.index);
}

// One literal, evaluated on each pass of a loop and of a function.
function firstWord(s) { return /(\w+)/.exec(s); }
var words = ["alpha beta", "  gamma", "", "delta-epsilon"];
for (var i = 0; i < words.length; i++) show("literal " + i, firstWord(words[i]));
for (var j = 0; j < 4; j++) {
  var g = /o/g;
  g.lastIndex = j;
  print("literal in a loop", j, g.test("foo"), g.lastIndex);
}

// A global regexp walking a text, lastIndex at each step; a failed match
// sets it back to 0 and the next search starts over.
var re = /(\d+)([a-z])?/g, text = "12a 7 300b", m;
while ((m = re.exec(text)) != null) show("walk " + re.lastIndex, m);
print("after walk", re.lastIndex);
re.lastIndex = 5;
show("from 5", re.exec(text));
re.lastIndex = 100;
show("past end", re.exec(text));
print("reset", re.lastIndex);
show("again", re.exec(text));

// Captures cleared between iterations.
var alt = /(a)|(b)/g;
while ((m = alt.exec("ab")) != null) show("alt", m);
print("match all", "x1y22z333".match(/\d+/g).join(","));
print("match none", "xyz".match(/\d/g));

// The same text compiled again and again: each object keeps its own
// lastIndex; other flags are other regexps.
var made = [];
for (var k = 0; k < 4; k++) made.push(new RegExp("[a-c]+", k % 2 ? "g" : ""));
made[1].lastIndex = 3;
for (var k2 = 0; k2 < made.length; k2++)
  show("made " + k2 + " " + made[k2].global + " " + made[k2].lastIndex, made[k2].exec("abc xbca"));
print("lastIndexes", made[0].lastIndex, made[1].lastIndex, made[2].lastIndex, made[3].lastIndex);
print("case", new RegExp("AB", "i").test("xab"), new RegExp("AB").test("xab"), new RegExp("AB", "i").source);
print("copy", new RegExp(made[1]).source, new RegExp(made[1]).global, new RegExp(made[1]).lastIndex);
for (var n = 0; n < 3; n++) print("string pattern", "abcb".replace("b", "-"), "a.b.c".split(".").length,
  "a+b".match("a\\+b")[0], "aXbxc".replace(new RegExp("x", "gi"), "_"));

// compile() gives an object another pattern between calls.
var c = /a+/g;
show("before compile", c.exec("caaat"));
if (typeof c.compile == "function") {
  c.compile("t$", "");
  print("compiled", c.source, c.global, c.lastIndex);
  show("after compile", c.exec("caaat"));
  c.compile("a+", "g");
  show("compiled back", c.exec("caaat"));
}

// replace: $ patterns, and function replacers that use the same regexp.
var date = /(\d+)-(\d+)-(\d+)/g;
print("dollars", "on 2024-01-31 and 1999-12-01".replace(date, "$3/$2/$1 [$&] <$`> {$'} $$ $0"));
print("dollar 10", "abcdefghijk".replace(/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)/, "$10-$11-$1$0"));
var nested = /\w+/g;
print("nested", "one two three".replace(nested, function (word) {
  return word.replace(nested, function (w) { return w.toUpperCase(); }) + nested.lastIndex;
}), nested.lastIndex);
var calls = [];
print("replacer args", "a1b22".replace(/([a-z])(\d+)/g, function (all, letter, digits, at, whole) {
  calls.push([all, letter, digits, at, whole].join(":"));
  return digits + letter;
}), calls.join(" "));
var count = 0;
print("replacer test", "xyxyx".replace(/x/g, function (s, at) {
  count++;
  return new RegExp("x", "g").test("x") ? at : "?";
}), count);
var big = [];
for (var b = 0; b < 300; b++) big.push("name" + b + "@host" + b % 7 + ".example");
var joined = big.join(", ");
var swapped = joined.replace(/(\w+)@([\w.]+)/g, "$2:$1");
print("long", swapped.length, swapped.substring(0, 60), swapped.substring(swapped.length - 40));
