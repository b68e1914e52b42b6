// The library's media helpers.

// One frame of a picked image as a poster: at most 1280 x 720, aspect kept, even sides,
// full-range 4:2:0 JPEG.
export function posterImageArgs(input, output, quality) {
  return [
    '-hide_banner', '-nostdin', '-y', '-v', 'error', '-i', input, '-frames:v', '1',
    '-vf', "scale='min(1280,iw)':'min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuvj420p",
    '-q:v', String(quality), output,
  ];
}
