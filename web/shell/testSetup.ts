// Runs before every test file. jsdom has no layout, and its window.scrollTo only logs "Not
// implemented" on each call; views that scroll to the top when they change call it in passing.
// Files that run under Node's own environment have no window.
if (typeof window !== "undefined") window.scrollTo = () => {};
