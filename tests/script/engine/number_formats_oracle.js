// Reads lines "METHOD DIGITS HEXBITS TEXT" and prints every line whose TEXT is
// not what Number.prototype[METHOD](DIGITS) gives for the double HEXBITS,
// then "mismatches N". Usage: node number_formats_oracle.js FILE
'use strict';
const fs = require('fs');
const buffer = Buffer.alloc(8);
let bad = 0;
for (const line of fs.readFileSync(process.argv[2], 'latin1').split('\n')) {
    if (line === '')
        continue;
    const [method, digits, bits, text] = line.split(' ');
    buffer.write(bits, 'hex');
    const d = buffer.readDoubleBE(0);
    const expected = d[method](Number(digits));
    if (expected !== text) {
        bad++;
        if (bad <= 10)
            console.log(line + ' node ' + expected);
    }
}
console.log('mismatches ' + bad);
