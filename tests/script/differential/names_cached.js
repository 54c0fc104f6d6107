// Names read again and again from functions whose scope is the global
// object, after the first read has cached where they live: the value must
// follow assignments, redefinitions, deletions, and with scopes that come
// and go in front of the global object.
function twice(n) { return 2 * n; }
function callTwice(n) { return twice(n); }
var seen = [];
for (var i = 0; i < 3; i++) seen.push(callTwice(i));
twice = function (n) { return 3 * n; };
for (var j = 0; j < 3; j++) seen.push(callTwice(j));
print("redefined", seen.join(","));

var counter = 1;
function readCounter() { return counter; }
var reads = [];
for (var k = 0; k < 3; k++) { reads.push(readCounter()); counter += 10; }
print("assigned", reads.join(","));

globalThisName = 5;  // made without var: deletable
function readDeletable() { return typeof globalThisName == "undefined" ? "gone" : globalThisName; }
var states = [readDeletable(), readDeletable()];
delete globalThisName;
states.push(readDeletable());
globalThisName = 7;
states.push(readDeletable());
print("deleted", states.join(","));

var shadow = "global";
function readShadow() { return shadow; }
var scope = {shadow: "with"};
var inWith = [];
for (var w = 0; w < 2; w++) {
  inWith.push(shadow);
  with (scope) { inWith.push(shadow); inWith.push(readShadow()); }
}
delete scope.shadow;
with (scope) { inWith.push(shadow); }
print("with", inWith.join(","));

function outer() {
  var local = "local";
  function inner() { return local + ":" + shadow; }
  var out = [];
  for (var n = 0; n < 2; n++) { out.push(inner()); local = "changed"; }
  return out.join(",");
}
print("closure", outer(), outer());

function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print("fib", fib(20));

// A function found on an enclosing function's Call object and called by its
// bare name gets the global object as this, never the Call object.
var globalObject = this;
function outerOfClosures() {
  var x = 1;
  function inner() { return this === globalObject ? "global" : typeof this; }
  function callsInner() { return inner() + ":" + x; }
  var results = [];
  for (var n = 0; n < 3; n++) results.push(callsInner());
  return results.join(",");
}
print("this of a closure", outerOfClosures());
