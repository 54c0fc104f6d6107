// switch: dense, sparse, string cases, fall-through, default in the middle.
function dense(v) {
  var r = "";
  switch (v) {
    case 0: r += "zero"; break;
    case 1: r += "one";
    case 2: r += "two"; break;
    case 3: r += "three"; break;
    default: r += "other";
  }
  return r;
}
function strings(v) {
  switch (v) {
    case "a": return "A";
    case "b": return "B";
    default: return "-";
    case "c": return "C";
  }
}
function computed(v) {
  var k = 2;
  switch (v) {
    case k - 1: return "k-1";
    case k: return "k";
    case "" + k: return "string k";
  }
  return "none";
}
print(dense(0), dense(1), dense(2), dense(3), dense(4), dense(2.0), dense("2"), dense(1.5), dense(-1));
print(strings("a"), strings("c"), strings("z"), strings(1));
print(computed(1), computed(2), computed("2"), computed(3));
var count = 0;
for (var i = 0; i < 10; i++) {
  switch (i % 3) {
    case 0: count += 1; continue;
    case 1: count += 10; break;
    default: count += 100;
  }
}
print(count);
