// The live backdrops behind the whole window, one after another with a crossfade, under two
// fixed shades.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { readBackdrops } from "../lib/readers";
import { cssUrl } from "../lib/values";
import { useLive } from "../providers/live";

// The next index: the following entry, or with shuffle a uniformly drawn other one.
export function nextBackdrop(index: number, length: number, shuffle: boolean, random: () => number = Math.random): number {
  if (length < 2) return 0;
  if (!shuffle) return (index + 1) % length;
  const j = Math.floor(random() * (length - 1));
  return j >= index ? j + 1 : j;
}

export function backdropPeriod(interval: number): number {
  return Math.max(5, interval);
}

const FADE = "opacity 1400ms cubic-bezier(0.22,1,0.36,1)";
const PORTRAIT_MASK = "linear-gradient(to right, transparent 0%, rgba(0,0,0,.35) 22%, #000 52%)";

export function BackdropRotator() {
  const doc = useLive();
  const { list: live, interval, shuffle } = useMemo(() => readBackdrops(doc), [doc]);
  // The failed set lasts for the page's life; a picture that failed never returns.
  const failed = useRef(new Set<string>());
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(new Set());
  const [failures, setFailures] = useState(0);
  const [index, setIndex] = useState(0);

  const shown = useMemo(() => live.filter((b) => !failed.current.has(b.image)), [live, failures]);
  const key = shown.map((b) => b.image).join("\n");

  useEffect(() => {
    let alive = true;
    for (const b of shown) {
      const img = new Image();
      img.onload = () => alive && setLoaded((s) => (s.has(b.image) ? s : new Set(s).add(b.image)));
      img.onerror = () => {
        if (!alive || failed.current.has(b.image)) return;
        failed.current.add(b.image);
        setFailures((n) => n + 1);
      };
      img.src = b.image;
    }
    return () => {
      alive = false;
    };
  }, [key]);

  const length = shown.length;
  const at = length === 0 ? 0 : index % length;
  if (at !== index) setIndex(at);

  const period = backdropPeriod(interval);
  useEffect(() => {
    if (length < 2) return;
    const timer = setInterval(() => setIndex((i) => nextBackdrop(i % length, length, shuffle)), period * 1000);
    return () => clearInterval(timer);
  }, [length, period, shuffle]);

  return (
    <div data-backdrops aria-hidden="true" class="pointer-events-none fixed inset-0 overflow-hidden" style={{ zIndex: 0 }}>
      {shown.map((b, i) => {
        const visible = i === at && loaded.has(b.image);
        return (
          <div
            key={b.image}
            data-backdrop={b.image}
            data-shown={visible ? "true" : "false"}
            class="absolute inset-0 overflow-hidden"
            style={{ opacity: visible ? 1 : 0, transition: FADE }}
          >
            <div
              data-wash
              class="absolute"
              style={{
                inset: "-12%",
                backgroundImage: cssUrl(b.image),
                backgroundSize: "cover",
                backgroundPosition: b.position,
                filter: "blur(64px) saturate(150%)",
                transform: "scale(1.15)",
                animation: "tl-drift 20s ease-in-out infinite alternate",
              }}
            />
            <div
              data-portrait
              class="absolute inset-0"
              style={{
                backgroundImage: cssUrl(b.image),
                backgroundSize: "cover",
                backgroundPosition: b.position,
                backgroundRepeat: "no-repeat",
                maskImage: PORTRAIT_MASK,
                WebkitMaskImage: PORTRAIT_MASK,
              }}
            />
          </div>
        );
      })}
      <div
        data-shade="side"
        class="absolute inset-0"
        style={{ background: "linear-gradient(to right, rgba(9,10,15,.94) 0%, rgba(9,10,15,.80) 34%, rgba(9,10,15,.30) 62%, rgba(9,10,15,.10) 100%)" }}
      />
      <div
        data-shade="bottom"
        class="absolute inset-x-0 bottom-0"
        style={{ height: "33.333%", background: "linear-gradient(to top, rgba(9,10,15,.72), rgba(9,10,15,0))" }}
      />
    </div>
  );
}
