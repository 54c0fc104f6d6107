// A benchmark of ES3 interpreter paths, one part per kind of work. Every part
// runs unless the variable PART names one ("fib", "objects", "appends",
// "trees", "globals", and the built-in parts below); bench/run-es3bench.sh
// times each part under several engines. Only ES3: the interpreter parts use
// no built-in beyond String conversion and print.
var PART_NAME = typeof PART == "undefined" ? "" : PART;
var out = typeof print == "function" ? print : function (s) { console.log(s); };

function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

function objects(count) {
  var total = 0;
  for (var i = 0; i < count; i++) {
    var o = {x: i, y: i + 1, name: "p", next: null};
    total += o.y - o.x;
  }
  return total;
}

function appends(count) {
  var s = "";
  for (var i = 0; i < count; i++) s += "ab";
  return s == "" ? 0 : count * 2;
}

function tree(depth) {
  if (depth == 0) return {left: null, right: null};
  return {left: tree(depth - 1), right: tree(depth - 1)};
}
function check(node) {
  return node.left == null ? 1 : 1 + check(node.left) + check(node.right);
}

var g1 = 0, g2 = 1, g3 = 0;
function globals(count) {
  for (g3 = 0; g3 < count; g3++) {
    g1 = g1 + g2;
    if (g1 > 1000000) g1 = 0;
  }
  return g1;
}

if (PART_NAME == "" || PART_NAME == "fib") out("fib(27) " + fib(27));
if (PART_NAME == "" || PART_NAME == "objects") out("objects " + objects(300000));
if (PART_NAME == "" || PART_NAME == "appends") out("appends " + appends(200000));
if (PART_NAME == "" || PART_NAME == "trees") out("trees " + check(tree(16)));
if (PART_NAME == "" || PART_NAME == "globals") out("globals " + globals(3000000));

// ---------------------------------------------------------------------------
// String and Array built-ins: join, sort with and without a comparator,
// indexOf over a long text. The data comes from a fixed linear congruential
// sequence, so every engine sorts the same values.
var lcgState = 12345;
function lcg() {
  lcgState = (lcgState * 1103515245 + 12345) % 2147483648;
  return lcgState;
}

function joinIntegers(count) {
  var a = [];
  for (var i = 0; i < count; i++) a[i] = i;
  return a.join(",").length;
}

function sortNumbers(count) {
  var a = [];
  for (var i = 0; i < count; i++) a[i] = lcg() % 1000000;
  a.sort(function (x, y) { return x - y; });
  for (var j = 1; j < count; j++) if (a[j - 1] > a[j]) return -1;
  return a[0] + a[count - 1];
}

function sortStrings(count) {
  var a = [];
  for (var i = 0; i < count; i++) a[i] = "k" + lcg();
  a.sort();
  for (var j = 1; j < count; j++) if (a[j - 1] > a[j]) return -1;
  return a[0].length + a[count - 1].length;
}

function indexOfText(searches) {
  var chunk = "the quick brown fox jumps over the lazy dog, pack my box with five";
  var text = chunk;
  while (text.length < 1048576) text += text;
  text = text.substring(0, 1048576 - 12) + "needle-at-end";
  var found = 0;
  for (var i = 0; i < searches; i++) {
    found += text.indexOf("needle-at-end") > 0 ? 1 : 0;
    found += text.indexOf("zebra") < 0 ? 1 : 0;
    found += text.indexOf("x", i * 1000) >= 0 ? 1 : 0;
  }
  return found;
}

if (PART_NAME == "" || PART_NAME == "join") out("join " + joinIntegers(1000000));
if (PART_NAME == "" || PART_NAME == "sortnumbers") out("sortnumbers " + sortNumbers(200000));
if (PART_NAME == "" || PART_NAME == "sortstrings") out("sortstrings " + sortStrings(100000));
if (PART_NAME == "" || PART_NAME == "indexof") out("indexof " + indexOfText(20));

// ---------------------------------------------------------------------------
// Regular expressions ("regexps", "replaces"): exec over address and URL
// patterns, and a global replace over a text of addresses.
var addressPattern = /^([\w.+-]+)@([\w-]+(?:\.[\w-]+)*)\.([a-z]{2,6})$/i;
var urlPattern = /^(\w+):\/\/([^\/:?#]+)(?::(\d+))?(\/[^?#]*)?(?:\?([^#]*))?(?:#(.*))?$/;
function sampleAddress(i) {
  return "user" + i + ".name+" + (i % 7) + "@mail" + (i % 13) + ".example." + (i % 2 ? "org" : "com");
}
function sampleUrl(i) {
  return "http://www" + (i % 11) + ".example.com:" + (8000 + i % 50) + "/path/" + i + "/index.html?q=" + i +
    "&lang=en#part" + (i % 5);
}
function regexps(count) {
  var addresses = [], urls = [], found = 0;
  for (var i = 0; i < 100; i++) {
    addresses[i] = i % 10 == 9 ? "not an address " + i : sampleAddress(i);
    urls[i] = i % 10 == 9 ? "nowhere/" + i : sampleUrl(i);
  }
  for (var n = 0; n < count; n += 2) {
    var a = addressPattern.exec(addresses[n % 100]);
    if (a) found += a[3].length;
    var u = urlPattern.exec(urls[n % 100]);
    if (u) found += u[4].length;
  }
  return found;
}
function replaces(passes) {
  var list = [];
  for (var i = 0; i < 2000; i++) list[i] = sampleAddress(i);
  var text = list.join(", "), length = 0;
  for (var p = 0; p < passes; p++)
    length += text.replace(/([\w.+-]+)@([\w-]+)\.(\w+)\.(\w+)/g, "$2 at $1 ($3.$4)").length;
  return length;
}

if (PART_NAME == "" || PART_NAME == "regexps") out("regexps " + regexps(200000));
if (PART_NAME == "" || PART_NAME == "replaces") out("replaces " + replaces(20));

// ---------------------------------------------------------------------------
// A code highlighter's tokenizer ("highlight"): one global match of a large
// alternation (strings, comments, spaces, some 600 directive names, names,
// numbers, any unit) over configuration text, then per token a search of
// the token kinds' anchored patterns in order, as highlighters of manual
// pages do.
function directiveNames() {
  var stems = ["Add", "Alias", "Allow", "Auth", "Cache", "Custom", "Deny", "Directory", "Document", "Error",
               "File", "Header", "Include", "Keep", "Limit", "Listen", "Load", "Log", "Max", "Options",
               "Proxy", "Redirect", "Request", "Rewrite", "Script", "Server", "SSL", "Timeout", "User", "Virtual"];
  var tails = ["", "Match", "Type", "Module", "Path", "Name", "Root", "Level", "Size", "Timeout", "Engine",
               "Map", "Base", "Cond", "Rule", "Options", "Host", "Alias", "Format", "Fake"];
  var names = [];
  for (var t = 0; t < tails.length; t++)
    for (var s = 0; s < stems.length; s++) names.push(stems[s] + tails[t]);
  return names;
}
var highlightNames = directiveNames();
var highlightTokenizer = new RegExp(
  "(?:\"(?:[^\\\\\"\\r\\n]|\\\\.)*(?:\"|$))|(?:#[^\\r\\n]*)|(?:\\s+)|(?:(?:" + highlightNames.join("|") +
  ")\\b)|(?:[a-z_$][\\w$@-]*)|(?:\\d+(?:\\.\\d*)?)|(?:[\\0-\\uffff])", "gi");
var highlightKinds = [
  [/^"/, "string"], [/^#/, "comment"], [/^\s+$/, "plain"],
  [new RegExp("^(?:" + highlightNames.join("|") + ")$"), "keyword"],
  [/^[a-z_$][\w$@-]*/i, "name"], [/^\d/, "number"]];
function highlightText() {
  var lines = [];
  for (var i = 0; i < 40; i++) {
    var name = highlightNames[(i * 37) % highlightNames.length];
    lines.push(name + " /srv/www/site" + i + " \"quoted value " + i + "\" on");
    lines.push("# comment " + i + ": keep it");
    lines.push("<Directory \"/var/www/" + i + "\">\n    Options Indexes FollowSymLinks " + (i * 1.5) + "\n</Directory>");
  }
  return lines.join("\n");
}
function highlight(passes) {
  var text = highlightText(), spans = 0;
  for (var p = 0; p < passes; p++) {
    var tokens = text.match(highlightTokenizer);
    for (var t = 0; t < tokens.length; t++) {
      for (var k = 0; k < highlightKinds.length; k++) {
        if (tokens[t].match(highlightKinds[k][0])) { spans += k; break; }
      }
    }
  }
  return spans;
}

if (PART_NAME == "" || PART_NAME == "highlight") out("highlight " + highlight(30));

// Compiling long keyword alternations: a word-bounded list of some 700 names,
// built afresh (a different last word each time, so that no compiled program
// is reused), as code highlighters build their keyword patterns.
function keywordWords() {
  var stems = highlightNames, words = [];
  for (var i = 0; words.length < 700; i++) words.push(stems[i % stems.length].toLowerCase() + (i >> 9 ? i : ""));
  return words;
}
function compileKeywords(count) {
  var words = keywordWords(), found = 0;
  for (var n = 0; n < count; n++) {
    var re = new RegExp("\\b(?:" + words.join("|") + "|last" + n + ")\\b");
    if (re.test("x addtype y")) found++;
  }
  return found;
}
if (PART_NAME == "" || PART_NAME == "regexpcompile") out("regexpcompile " + compileKeywords(40));
