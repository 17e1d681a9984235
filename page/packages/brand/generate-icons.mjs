// Writes app-icon/ from logo.svg: node packages/brand/generate-icons.mjs
import { writeFileSync } from "node:fs";
import { buildIcons } from "./mark.mjs";

for (const [name, bytes] of Object.entries(buildIcons())) {
  writeFileSync(new URL(`app-icon/${name}`, import.meta.url), bytes);
  console.log(`app-icon/${name}: ${bytes.length} bytes`);
}
