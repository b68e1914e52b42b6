// Templates of video details, and the title a new video gets from its file name.

// "mi_video__final.mov" -> "mi video final": the extension goes (a name ending
// in a dot keeps it), underscores read as blanks, and an empty result is "Video".
export function baseTitle(fileName) {
  let name = String(fileName);
  const dot = name.lastIndexOf('.');
  if (dot >= 0 && dot < name.length - 1) name = name.slice(0, dot);
  return name.replace(/_+/g, ' ').trim() || 'Video';
}
