// Sprites bobbing around the play button, from the live decor of "play_button".
import { readDecor, spriteImage } from "../lib/readers";
import { useLive } from "../providers/live";

interface Spot {
  side: "left" | "right";
  x: number;
  edge: "top" | "bottom";
  y: number;
  size: number;
  delay: number;
  tilt: number;
}

export const DECOR_SPOTS: readonly Spot[] = [
  { side: "left", x: -30, edge: "bottom", y: -6, size: 30, delay: 0, tilt: -10 },
  { side: "right", x: -30, edge: "bottom", y: -6, size: 30, delay: 0.6, tilt: 10 },
  { side: "left", x: -52, edge: "bottom", y: 16, size: 22, delay: 1.1, tilt: -18 },
  { side: "right", x: -52, edge: "bottom", y: 16, size: 22, delay: 1.7, tilt: 18 },
  { side: "left", x: 18, edge: "top", y: -18, size: 20, delay: 0.3, tilt: -6 },
  { side: "right", x: 18, edge: "top", y: -18, size: 20, delay: 0.9, tilt: 6 },
  { side: "left", x: -74, edge: "bottom", y: -2, size: 18, delay: 1.4, tilt: -24 },
  { side: "right", x: -74, edge: "bottom", y: -2, size: 18, delay: 2, tilt: 24 },
];

export function PlayButtonDecor() {
  const decor = readDecor(useLive(), "play_button");
  if (!decor.enabled || decor.count <= 0) return null;
  const src = spriteImage(decor.sprite);
  return (
    <>
      {DECOR_SPOTS.slice(0, decor.count).map((s, i) => (
        <img
          key={i}
          data-decor
          src={src}
          alt=""
          aria-hidden="true"
          draggable={false}
          class="tl-decor-bob pointer-events-none absolute"
          style={{
            [s.side]: s.x,
            [s.edge]: s.y,
            width: s.size,
            height: s.size,
            imageRendering: "pixelated",
            filter: "drop-shadow(0 4px 6px rgba(0,0,0,.45))",
            animationDelay: `${s.delay}s`,
            "--tl-tilt": `${s.tilt}deg`,
          }}
        />
      ))}
    </>
  );
}
