// Reference matches of regular-expression literals for the regexp test:
// reads a list (one literal a line: flags, a tab, the source as JSON) and a
// text file, walks each literal over the text as the engine's global
// matchers do, and prints one line per literal: the number of matches (at
// most 200) and every match as start+length with its groups' lengths
// (-1 for a group that took no part).
'use strict';
const fs = require('fs');
const [listPath, textPath] = process.argv.slice(2);
const text = fs.readFileSync(textPath, 'utf8');
const lines = fs.readFileSync(listPath, 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const line of lines) {
    const tab = line.indexOf('\t');
    const flags = line.slice(0, tab).replace('g', '');
    const source = JSON.parse(line.slice(tab + 1));
    let re;
    try {
        re = new RegExp(source, flags + 'g');
    } catch (e) {
        out.push('error');
        continue;
    }
    const found = [];
    let index = 0;
    while (index <= text.length && found.length < 200) {
        re.lastIndex = index;
        const m = re.exec(text);
        if (m === null)
            break;
        const groups = m.slice(1).map((g) => (g === undefined ? -1 : g.length)).join(',');
        found.push(m.index + '+' + m[0].length + '[' + groups + ']');
        index = m.index + m[0].length;
        if (m[0].length === 0)
            index++;
    }
    out.push(found.length + ' ' + found.join(' '));
}
process.stdout.write(out.join('\n') + '\n');
