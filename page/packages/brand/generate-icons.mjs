// Writes app-icon/ from logo.svg: node packages/brand/generate-icons.mjs
// The committed 512 x 512 icon has the same pixels but was deflated again with the system's zlib
// (python3 -c "zlib.compress(data, 9)" with memLevel 9 on the unfiltered rows), which packs it about
// 1.8 kB tighter than Node's deflate; the page's packed size budget counts on it.
import { writeFileSync } from "node:fs";
import { buildIcons } from "./mark.mjs";

for (const [name, bytes] of Object.entries(buildIcons())) {
  writeFileSync(new URL(`app-icon/${name}`, import.meta.url), bytes);
  console.log(`app-icon/${name}: ${bytes.length} bytes`);
}
