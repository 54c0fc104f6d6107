// String methods and the global string functions: results that ES3 fixes,
// printed one case a line (quoted, so empty texts and spaces show).
function q(v) { return typeof v == "string" ? "'" + v + "'" : String(v); }
function show(label, v) { print(label, q(v)); }

var s = "xyzxyz";
show("charAt 1.9", "xyz".charAt(1.9));
show("charAt 3", "xyz".charAt(3));
show("charAt -1", "xyz".charAt(-1));
show("charCodeAt -1", "xyz".charCodeAt(-1));
show("charCodeAt 2", "xyz".charCodeAt(2));
show("indexOf empty", "xyz".indexOf(""));
show("indexOf empty 5", "xyz".indexOf("", 5));
show("indexOf z -5", "xyz".indexOf("z", -5));
show("indexOf yz 2", s.indexOf("yz", 2));
show("lastIndexOf z", s.lastIndexOf("z"));
show("lastIndexOf z NaN", s.lastIndexOf("z", NaN));
show("lastIndexOf x -1", s.lastIndexOf("x", -1));
show("lastIndexOf empty", "xyz".lastIndexOf(""));
show("lastIndexOf xy 2", s.lastIndexOf("xy", 2));
show("substring 2 0", "xyz".substring(2, 0));
show("substring -3 2", "xyz".substring(-3, 2));
show("substring 1", "xyz".substring(1));
show("substring NaN 9", "xyz".substring(NaN, 9));
show("substr -2", "xyz".substr(-2));
show("substr 1 -1", "xyz".substr(1, -1));
show("substr 1 1", "xyz".substr(1, 1));
show("slice -2 -1", "xyz".slice(-2, -1));
show("slice 2 1", "xyz".slice(2, 1));
show("slice -9", "xyz".slice(-9));
show("concat", "a".concat("b", 1, null, true));
show("toUpperCase", "abc\u00e9\u03c91".toUpperCase());
show("toLowerCase", "ABC\u00c9\u03a9".toLowerCase());
show("localeCompare equal", "x".localeCompare("x"));
show("fromCharCode", String.fromCharCode(65.9, 65601, 0x263a));
show("fromCharCode none", String.fromCharCode());
show("length", new String("abc").length);
show("index", new String("xy")[1]);
show("valueOf", new String("v").valueOf());
show("typeof", typeof new String("v"));
show("String()", String());
show("String(null)", String(null));
show("number text", String(-0) + " " + String(1e21) + " " + String(0.000001) + " " + String(1.5e-7));
var keys = [];
for (var k in new String("ab")) keys.push(k);
show("for-in", keys.join(","));

// Search in a long text (the fast search runs on texts of 512 units and more).
var long = "";
for (var i = 0; i < 100; i++) long += "abcdefghij";
long += "needle" + long;
show("long indexOf", long.indexOf("needle"));
show("long indexOf from", long.indexOf("needle", 1001));
show("long lastIndexOf", long.lastIndexOf("ghija"));
show("long indexOf wide", (long + "\u4e2d\u6587").indexOf("j\u4e2d"));
show("long indexOf missing", long.indexOf("jj"));

// escape and unescape
show("escape", escape("a b+c/d@*_-.~!\u00e9\u20ac"));
show("unescape", unescape("%u20AC%E9%G1%u12%"));
show("unescape plus", unescape("a+b%2B"));

// URI functions
show("encodeURI", encodeURI(";/?:@&=+$,#-_.!~*'() \u00e9"));
show("encodeURIComponent", encodeURIComponent(";/?:@&=+$,#-_.!~*'() \u00e9"));
show("encode pair", encodeURIComponent("\ud83d\ude00"));
show("decodeURI reserved", decodeURI("%3B%2F%41%C3%A9"));
show("decodeURIComponent", decodeURIComponent("%3B%2F%41%c3%a9"));
show("decode pair", decodeURIComponent("%F0%9F%98%80").length);
show("decode empty", decodeURI(""));

// parseInt, parseFloat, isNaN, isFinite
show("parseInt", parseInt("  -0x1F") + " " + parseInt("19") + " " + parseInt("z", 36) + " " + parseInt("12", 1) + " " + parseInt(""));
show("parseFloat", parseFloat(" 3.5e2x") + " " + parseFloat("-.5") + " " + parseFloat("Infinityx") + " " + parseFloat("e5"));
show("isNaN", isNaN("x") + " " + isNaN("") + " " + isFinite("1e308") + " " + isFinite("1e309"));
