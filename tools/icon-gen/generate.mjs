// Renders every icon Orvane ships into resources/icons from the pinned icon sets.
// Run by hand (`make icons`) when the icon list changes; the build only reads the PNGs.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Resvg } from '@resvg/resvg-js';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, '..', '..', 'resources', 'icons');
const require = createRequire(import.meta.url);

// The program draws these at 14-24 px; 48 leaves room for HiDPI screens.
const ICON_SIZE = 48;
const ICO_SIZES = [16, 32, 48, 256];
const THEME_SIZES = [16, 24, 32, 48, 64, 128, 256];

// Same order as EMOJI_ICON_MAP in src/ui/theme.h.
const EMOJI_ICONS = {
  'dashboard.png': 'bar-chart',
  'settings.png': 'gear',
  'robot.png': 'robot',
  'save.png': 'floppy-disk',
  'wrench.png': 'wrench',
  'info.png': 'information',
  'play.png': 'play-button',
  'stop.png': 'stop-button',
  'restart.png': 'counterclockwise-arrows-button',
  'package.png': 'package',
  'logs.png': 'clipboard',
  'tools.png': 'hammer-and-wrench',
  'folder.png': 'open-file-folder',
  'hide.png': 'see-no-evil-monkey',
  'add.png': 'plus',
  'edit.png': 'pencil',
  'trash.png': 'wastebasket',
  'upload.png': 'outbox-tray',
  'search.png': 'magnifying-glass-tilted-left',
  'ruler.png': 'triangular-ruler',
  'moon.png': 'first-quarter-moon',
  'globe.png': 'globe-showing-europe-africa',
};

// The start/stop/restart buttons are coloured, so their glyphs must be plain white.
// The 16 px drawings have the heavier strokes, which hold up at button size.
const WHITE_ICONS = {
  'play_white.png': 'play-16-filled',
  'stop_white.png': 'stop-16-filled',
  'restart_white.png': 'arrow-clockwise-16-filled',
};

// Line icons in a colour of their own, where two emoji would look alike (export and import).
const COLOURED_ICONS = {
  'export.png': ['document-arrow-up-24-regular', '#0284c7'],
  'import.png': ['document-arrow-down-24-regular', '#16a34a'],
};

const APP_ICON = 'factory';

function loadSet(name) {
  return JSON.parse(readFileSync(require.resolve(`@iconify-json/${name}/icons.json`), 'utf8'));
}

// An icon of an Iconify set as a standalone SVG document of size x size pixels.
function iconSvg(set, name, size, colour) {
  let icon = set.icons[name];
  let hFlip = false;
  if (!icon && set.aliases?.[name]) {
    hFlip = Boolean(set.aliases[name].hFlip);
    icon = set.icons[set.aliases[name].parent];
  }
  if (!icon) throw new Error(`icon "${name}" is not in set "${set.prefix}"`);
  const left = icon.left ?? set.left ?? 0;
  const top = icon.top ?? set.top ?? 0;
  const width = icon.width ?? set.width ?? 16;
  const height = icon.height ?? set.height ?? 16;
  let body = icon.body;
  if (colour) body = body.replaceAll('currentColor', colour);
  if (hFlip) body = `<g transform="translate(${2 * left + width} 0) scale(-1 1)">${body}</g>`;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
    `viewBox="${left} ${top} ${width} ${height}">${body}</svg>`
  );
}

function renderPng(svg, size) {
  const png = new Resvg(svg, { fitTo: { mode: 'width', value: size } }).render();
  if (png.width !== size || png.height !== size) {
    throw new Error(`rendered ${png.width}x${png.height}, wanted ${size}x${size}`);
  }
  return png.asPng();
}

// A Windows ICO of PNG-compressed images, which every Windows since Vista reads.
function icoFile(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0); // reserved
  header.writeUInt16LE(1, 2); // 1 = icon
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = header.length + 16 * images.length;
  for (const { size, png } of images) {
    const entry = Buffer.alloc(16);
    entry.writeUInt8(size >= 256 ? 0 : size, 0); // 0 stands for 256
    entry.writeUInt8(size >= 256 ? 0 : size, 1);
    entry.writeUInt8(0, 2); // no palette
    entry.writeUInt8(0, 3); // reserved
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(png.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(entry);
  }
  return Buffer.concat([header, ...entries, ...images.map((image) => image.png)]);
}

function write(file, data) {
  writeFileSync(join(outDir, file), data);
  console.log(`wrote resources/icons/${file}`);
}

mkdirSync(outDir, { recursive: true });
const emoji = loadSet('fluent-emoji-flat');
const fluent = loadSet('fluent');

for (const [file, name] of Object.entries(EMOJI_ICONS)) {
  write(file, renderPng(iconSvg(emoji, name, ICON_SIZE), ICON_SIZE));
}
for (const [file, name] of Object.entries(WHITE_ICONS)) {
  write(file, renderPng(iconSvg(fluent, name, ICON_SIZE, '#ffffff'), ICON_SIZE));
}
for (const [file, [name, colour]] of Object.entries(COLOURED_ICONS)) {
  write(file, renderPng(iconSvg(fluent, name, ICON_SIZE, colour), ICON_SIZE));
}

// Each ICO size is rendered from the vector, so the small ones stay sharp.
const appIcons = ICO_SIZES.map((size) => ({
  size,
  png: renderPng(iconSvg(emoji, APP_ICON, size), size),
}));
write('icon_256.png', appIcons.find((image) => image.size === 256).png);
write('icon.ico', icoFile(appIcons));

// The desktop's icon theme (the Linux package installs these under hicolor), each size rendered
// from the vector, and the vector itself for any other size.
for (const size of THEME_SIZES) {
  const folder = `hicolor/${size}x${size}/apps`;
  mkdirSync(join(outDir, folder), { recursive: true });
  write(`${folder}/orvane.png`, renderPng(iconSvg(emoji, APP_ICON, size), size));
}
mkdirSync(join(outDir, 'hicolor/scalable/apps'), { recursive: true });
write('hicolor/scalable/apps/orvane.svg', iconSvg(emoji, APP_ICON, 256) + '\n');
