# The stand-in's video site for Debian's yt-dlp: a watch page on the tools stand-in
# (http://127.0.0.1:PORT/media/watch/<id>.html) carries its own description as JSON, the way a
# site's page carries its player data, with addresses relative to the page. The extractor
# reads it as a site's extractor would: title, author, length, poster and the formats, a
# storyboard among them (sheets of frames, as the big sites publish).
import json
import re
from urllib.parse import urljoin

from yt_dlp.extractor.common import InfoExtractor


class StandinWatchIE(InfoExtractor):
    IE_NAME = 'standin:watch'
    _VALID_URL = r'https?://127\.0\.0\.1:\d+/media/watch/(?P<id>[\w-]+)\.html'

    def _real_extract(self, url):
        video_id = self._match_id(url)
        page = self._download_webpage(url, video_id)
        data = json.loads(self._search_regex(
            r'<script type="application/json" id="video">(.+?)</script>', page, 'video data', flags=re.S))
        formats = []
        for f in data.get('formats', []):
            f = dict(f)
            if 'url' in f:
                f['url'] = urljoin(url, f['url'])
            if 'fragments' in f:
                f['fragments'] = [{**fr, 'url': urljoin(url, fr['url'])} for fr in f['fragments']]
                f.setdefault('url', f['fragments'][0]['url'])  # as the big sites' storyboards give it
            formats.append(f)
        return {
            'id': video_id,
            'title': data.get('title'),
            'uploader': data.get('uploader'),
            'channel': data.get('uploader'),
            'duration': data.get('duration'),
            'thumbnail': urljoin(url, data['thumbnail']) if data.get('thumbnail') else None,
            'formats': formats,
        }
