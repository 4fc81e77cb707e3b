// Applying a patch to the open image: the patch the person opens, and
// zelvrin-patch apply's answer: its status, the files the patch changes and
// where each one went on this image, its notes and problems, and the patched
// image, kept to be saved.

import { $, lines, listItem, state } from './state.js';

const STATUS = {
  0: 'the patched image was written and checked',
  1: 'the patch or the image could not be opened',
  2: 'problems were reported; no patched image was written',
};
const utf8 = new TextDecoder('utf-8');
const latin1 = new TextDecoder('windows-1252');

// The name the patched image is saved under: the image's, with -patched.
function patchedName(fileName) {
  return fileName.replace(/(\.[^.]*)?$/, (ext) => `-patched${ext}`);
}

// The request that applies `file` (a File) to the open image.
export function applyRequest(file, safeName) {
  return {
    type: 'apply-patch',
    patch: file,
    patchName: safeName(file.name),
    newName: safeName(patchedName(state.image.fileName)),
  };
}

export function showApplyResult(reply, patchFileName) {
  const image = state.image;
  image.patched = reply.status === 0 && reply.image ? { bytes: reply.image, name: patchedName(image.fileName) } : null;
  $('patch-result').hidden = false;
  $('patch-status').textContent = `${patchFileName}: zelvrin-patch's exit status: ${reply.status} — ${STATUS[reply.status] || ''}`;
  $('patch-status').className = reply.status === 0 ? 'good' : 'bad';
  $('patch-output').replaceChildren(...lines(latin1.decode(reply.stdout)).map((line) => listItem(line)));
  const messages = lines(utf8.decode(reply.stderr));
  $('patch-messages').replaceChildren(
    ...messages.map((line) => listItem(line, /: already patched|: moved to |; copied unchanged$/.test(line) ? 'note' : 'problem')),
  );
  updatePatchButton();
}

export function updatePatchButton() {
  if (state.image) $('download-patched').disabled = !state.image.patched;
}

export function hidePatchResult() {
  $('patch-result').hidden = true;
}
