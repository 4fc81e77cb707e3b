// The output names of zelvrin, "%c%03d": the byte 65 + disk (A to Z, then on
// past Z to the byte 0x80 of the 64th disk), then the slot in three digits.
// The page shows and saves them in two spellings, each one distinct for every
// disk and slot:
// - shown: printable ASCII as it is, any other byte as \xHH (DEL as \x7F);
// - saved: any byte that a file name cannot hold on some system (\ / : * ?
//   " < > | %, and anything outside printable ASCII) as %HH, so \005 saves as
//   %5C005 and |005 as %7C005.

const FIRST_DISK_CODE = 65;
const UNSAVABLE = new Set([...'\\/:*?"<>|%'].map((c) => c.charCodeAt(0)));

export function nameBytes(disk, slot) {
  return [FIRST_DISK_CODE + disk, ...[...String(slot).padStart(3, '0')].map((c) => c.charCodeAt(0))];
}

// The name as zelvrin's problem lines give it: one character per byte.
export function rawName(disk, slot) {
  return String.fromCharCode(...nameBytes(disk, slot));
}

function hex(byte) {
  return byte.toString(16).toUpperCase().padStart(2, '0');
}

const printable = (byte) => byte >= 0x20 && byte < 0x7f;

export function shownName(disk, slot) {
  return nameBytes(disk, slot)
    .map((byte) => (printable(byte) ? String.fromCharCode(byte) : `\\x${hex(byte)}`))
    .join('');
}

export function savedName(disk, slot) {
  return nameBytes(disk, slot)
    .map((byte) => (printable(byte) && !UNSAVABLE.has(byte) ? String.fromCharCode(byte) : `%${hex(byte)}`))
    .join('');
}

// The disk's character in the table's captions and the disk choice.
export function diskLetter(disk) {
  return shownName(disk, 0).slice(0, -3);
}
