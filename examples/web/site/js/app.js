// Fetches the site's JSON and writes what it got into the page, with what the browser made of
// the stylesheet and the image, so that a test can read it all back from the DOM.
"use strict";

function show(id, text) {
    document.getElementById(id).textContent = text;
}

fetch("data/info.json")
    .then((response) => {
        if (!response.ok) {
            throw new Error("status " + response.status);
        }
        return response.json();
    })
    .then((info) => show("status", "JSON: " + info.message + " (" + info.files + " files)"))
    .catch((error) => show("status", "JSON failed: " + error));

const logo = document.getElementById("logo");
function showImage() {
    show("image", "Image: " + logo.naturalWidth + "x" + logo.naturalHeight);
}
if (logo.complete && logo.naturalWidth > 0) {
    showImage();
} else {
    logo.addEventListener("load", showImage);
    logo.addEventListener("error", () => show("image", "Image failed"));
}

show("colour", "Heading: " + getComputedStyle(document.getElementById("title")).color);
