// The news view: the fetched cards as the kit's deck, a link card opening its link and any
// other card its detail.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { NewsDeck } from "../kit/news";
import { readTimings } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { type DeckCard, emptyNews, type NewsDocument, newsPages, readNews } from "./news_rules";
import { NewsDetailDialog } from "./news_detail";

// The fetch cycle: at mount, every `newsRefreshSec`, on window focus and on every new live
// document. Fetches overlap; each answer replaces the held document when it arrives.
export function useNews(): { news: NewsDocument; loading: boolean } {
  const doc = useLive();
  const { mirrors } = useTexts();
  const refreshSec = readTimings(doc).newsRefreshSec;
  const [news, setNews] = useState<NewsDocument>(emptyNews);
  const [inFlight, setInFlight] = useState(0);
  const alive = useRef(true);
  const fetchNow = useRef<() => void>(() => {});
  fetchNow.current = () => {
    setInFlight((n) => n + 1);
    const done = (answer: unknown) => {
      if (!alive.current) return;
      setNews(readNews(answer));
      setInFlight((n) => n - 1);
    };
    invoke("fetch_news_v6", { mirrors: mirrors("news") }).then(done, () => done(null));
  };
  useEffect(() => {
    alive.current = true;
    const onFocus = () => fetchNow.current();
    window.addEventListener("focus", onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);
  useEffect(() => {
    fetchNow.current();
    const timer = setInterval(() => fetchNow.current(), refreshSec * 1000);
    return () => clearInterval(timer);
  }, [doc, refreshSec]);
  return { news, loading: inFlight > 0 };
}

export function NewsView() {
  const doc = useLive();
  const { t } = useTexts();
  const { news, loading } = useNews();
  const [detail, setDetail] = useState<DeckCard | null>(null);
  const pages = useMemo(() => newsPages(news.cards), [news]);
  const slideSec = readTimings(doc).newsSlideSec;
  if (!loading && pages.length === 0) {
    return (
      <div data-news="empty" class="flex h-full items-center justify-center" style={{ fontSize: 13, color: "#9ca3af" }}>
        {t("news.empty", "Новостей пока нет")}
      </div>
    );
  }
  const onOpen = (card: unknown) => {
    const c = card as DeckCard;
    if (c.link) {
      safeOpen(c.link);
      return;
    }
    setDetail(c);
  };
  return (
    <div data-news={loading && pages.length === 0 ? "loading" : "deck"} data-slide-ms={slideSec * 1000} class="h-full">
      <NewsDeck pages={pages} interval={slideSec * 1000} onOpen={onOpen} />
      <NewsDetailDialog news={detail} onClose={() => setDetail(null)} />
    </div>
  );
}
