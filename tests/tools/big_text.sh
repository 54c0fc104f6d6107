# Sourced by the render tests: makes $dir/big.txt, the GPL-3 licence 100
# times (about 3.5 MB), and $dir/small.txt, its first 40 KB, and sets big
# and small to their paths.
big="$dir/big.txt"
small="$dir/small.txt"
: > "$big"
i=0
while [ $i -lt 100 ]; do
  cat /usr/share/common-licenses/GPL-3 >> "$big"
  i=$((i + 1))
done
head -c 40960 "$big" > "$small"
