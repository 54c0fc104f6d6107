// Variables that eval code declares inside a function: a name the function
// already has as a local or a parameter stays that local, a new name joins
// the function's scope, and nested eval and closures see both.
function redeclaresLocal() { var y = 1; eval("var y = 2"); return y; }
function redeclaresLocalUnset() { var y; eval("var y = 'set'"); return y; }
function redeclaresParameter(p) { eval("var p = p * 10"); return p; }
function newName() { eval("var fresh = 5"); return fresh; }
function newNameThenLocal() { var a = 1; eval("var b = a + 1; a = 7"); return a + ":" + b; }
function nested() { var n = 1; eval("eval('var n = n + 1')"); return n; }
function closureSees() {
  var c = 1;
  eval("var c = 3");
  return (function () { return c; })();
}
function loopInEval() { var total = 0; eval("for (var i = 0; i < 4; i++) total += i"); return total + "/" + i; }
function afterEvalWrites() { var w = 1; eval("var w"); w = w + 1; return w; }
print(redeclaresLocal(), redeclaresLocalUnset(), redeclaresParameter(3), newName(), newNameThenLocal());
print(nested(), closureSees(), loopInEval(), afterEvalWrites());
var g = 1;
function globalUntouched() { eval("var g = 2"); return g; }
print(globalUntouched(), g);
