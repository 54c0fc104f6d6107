// Methods called on string values: built-in String methods run on the value,
// while a script function added to String.prototype still receives a String
// object of its own for each call.

// A script method sees an object, new at each call, that holds the string.
var seen = [];
String.prototype.self = function () { seen.push(this); return this; };
var s = "abc";
var a = s.self();
var b = s.self();
print("typeof this", typeof a, a instanceof String, String(a), a.length);
print("a fresh object a call", a === b, seen[0] === a, a == b, a == "abc");
function sameThis() { return this === this && typeof this === "object"; }
String.prototype.same = sameThis;
print("this === this", "xy".same(), "".same());
String.prototype.mark = function (v) { this.tag = v; return this.tag + ":" + this; };
print("property on this", "pq".mark(7), "pq".tag);
String.prototype.countChars = function () { return this.length + this.charAt(0); };
print("length and charAt through this", "hello".countChars());
// The result of a concatenation (a string no variable holds) as the value.
print("temporary value", ("a" + "b").self() instanceof String, ("a" + "b").charAt(1));

// Natives directly on values, on String objects, through call and apply.
var o = new String("Hello, World");
print("charAt", "Hello".charAt(1), o.charAt(1), String.prototype.charAt.call("Hello", 4));
print("charCodeAt", "Hello".charCodeAt(0), o.charCodeAt(0), String.prototype.charCodeAt.apply("Hi", [1]));
print("substring", "Hello".substring(1, 3), o.substring(7), String.prototype.substring.call(12345, 1, 3));
print("substr slice", "Hello".substr(1, 2), "Hello".slice(-3), String.prototype.slice.apply(o, [0, 5]));
print("indexOf", "Hello".indexOf("l"), "Hello".lastIndexOf("l"), String.prototype.indexOf.call(true, "u"));
print("case", "Hello".toUpperCase(), "Hello".toLowerCase(), String.prototype.toUpperCase.call(o));
print("concat", "a".concat("b", 1), o.concat("!"), String.prototype.concat.call(3, 4));
print("match", "a1b22".match(/\d+/g).join("|"), o.match(/o/g).length);
print("replace", "a1b22".replace(/\d/g, "#"), "abc".replace("b", function (m) { return typeof this + m; }).length);
print("search split", "a1b22".search(/\d/), "a,b,,c".split(",").length, String.prototype.split.call(o, ", ")[1]);
print("localeCompare", "a".localeCompare("a"), String.prototype.localeCompare.call("b", "b"));
print("on numbers", (255).toString(16), 3.5.toFixed(1), String.prototype.charAt.call(98.6, 2));

// toString and valueOf take a string value or a String object, nothing else.
print("toString", "abc".toString(), o.toString(), String.prototype.toString.call("x"));
print("valueOf", "abc".valueOf(), typeof o.valueOf(), String.prototype.valueOf.call(o));
function threw(f) {
  try { f(); return "no"; } catch (e) { return e instanceof TypeError ? "TypeError" : "other"; }
}
// (toString and valueOf on a wrong this: script_builtins_tests, as the
// report ends the script here.)

// A String.prototype method replaced by a script function, then by another
// native: each call takes the method found at that moment.
var savedCharAt = String.prototype.charAt;
String.prototype.charAt = function (i) { return typeof this + i; };
print("replaced charAt", "xyz".charAt(1));
String.prototype.charAt = String.prototype.toUpperCase;
print("charAt now toUpperCase", "xyz".charAt(1));
String.prototype.charAt = savedCharAt;
print("restored", "xyz".charAt(1));
// A method found further up, on Object.prototype.
Object.prototype.kind = function () { return typeof this + (this instanceof String); };
print("Object.prototype method", "xyz".kind(), "xyz".hasOwnProperty("kind"));
delete Object.prototype.kind;
delete String.prototype.indexOf;
print("deleted", typeof "xyz".indexOf);

print("length", "hello".length, "hello"[1], typeof "hello".charAt);
print("own-looking names", "abc".hasOwnProperty("length"), "abc".hasOwnProperty("charAt"));
