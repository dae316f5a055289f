document.title += " (embedded)";
