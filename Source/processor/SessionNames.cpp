/*
 * Turns 16 random bytes into a readable session id and checks whether a text has the shape of such
 * an id. The bytes are folded into one seed, a small generator is stepped four times from it, and
 * each state picks one word: an adjective, a colour and two nouns, joined by hyphens. Nothing is
 * stored between calls, so the id depends only on the bytes, the generator's arithmetic and the
 * content and order of the word tables; a change to one of these gives other ids for the same
 * bytes. The check looks at letters and hyphens alone and does not consult the tables.
 */
#include "SessionNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>

namespace gantrook::rewrite
{
namespace
{
// Session ids are drawn from these tables by index; their order is part of how an id is made.
const char* const adjectives[] = {
    "able", "accurate", "active", "adept", "adorable", "ageless", "agile", "agreeable", "alert", "amazing",
    "ambling", "amiable", "ample", "amused", "ancient", "apt", "arched", "astute", "athletic", "awake",
    "aware", "awesome", "babbling", "baking", "bald", "banging", "barking", "bashful", "basic", "beaming",
    "beautiful", "beefy", "beeping", "bendy", "bent", "big", "billowing", "bitter", "bland", "blaring",
    "blazing", "bleating", "blinking", "blissful", "blooming", "blunt", "bobbing", "boiling", "bold",
    "bonus", "bony", "booming", "bossy", "bouncing", "bouncy", "bounding", "bowing", "bowling", "brainy",
    "brand", "brash", "brave", "brawny", "brief", "bright", "brisk", "broad", "bubbling", "budding",
    "building", "bulky", "burly", "burning", "bustling", "busy", "buzzing", "calling", "calm", "camping",
    "canny", "capable", "carefree", "careful", "caring", "cautious", "chanting", "charming", "chasing",
    "chatting", "chatty", "cheeky", "cheeping", "cheerful", "cheering", "cheery", "chewing", "chic",
    "chilled", "chilly", "chiming", "chipper", "chirping", "chirpy", "choice", "chopping", "chubby",
    "chuckling", "chugging", "chummy", "chunky", "civil", "clapping", "classic", "classy", "clean", "clever",
    "climbing", "clinking", "clucking", "clumsy", "coasting", "cocky", "coiled", "cold", "colorful",
    "coloring", "comfy", "common", "compact", "complex", "content", "cooing", "cooking", "cool", "cordial",
    "counting", "courteous", "cozy", "crackling", "crafty", "cranky", "crawling", "creaky", "creeping",
    "crooked", "crowing", "cruising", "crunchy", "cuddly", "cunning", "curious", "curly", "curving", "curvy",
    "cute", "dainty", "dancing", "dandy", "dapper", "daring", "dark", "darting", "dashing", "dazzling",
    "decent", "deep", "deft", "delicate", "delighted", "deluxe", "devoted", "digging", "diligent", "dim",
    "dinky", "dirty", "divine", "diving", "dizzy", "domed", "double", "dozing", "dozy", "drawing",
    "dreaming", "dreamy", "drifting", "dripping", "driving", "droning", "dropping", "drowsy", "drumming",
    "dry", "dull", "dusky", "dusting", "eager", "earnest", "easy", "easygoing", "eating", "edgy", "elder",
    "elderly", "elegant", "empty", "emptying", "endless", "entire", "epic", "exact", "excited", "expert",
    "extra", "fabulous", "fair", "faithful", "falling", "famished", "fancy", "fantastic", "far", "fast",
    "fearless", "feasting", "feisty", "festive", "fidgety", "filling", "filthy", "fine", "fishing", "fixing",
    "fizzing", "fizzy", "flapping", "flashing", "flashy", "flat", "flawless", "fleeing", "fleet", "flipping",
    "flitting", "floating", "flooding", "flowing", "flying", "folding", "formal", "free", "freezing",
    "fresh", "friendly", "frisky", "fruity", "full", "funky", "funny", "fussy", "gallant", "galloping",
    "gardening", "generous", "genial", "gentle", "giant", "giddy", "gifted", "gigantic", "giggling",
    "gingery", "giving", "glad", "gleaming", "gleeful", "gliding", "glinting", "gloomy", "glowing",
    "gobbling", "good", "goofy", "gorgeous", "grabbing", "graceful", "gracious", "grand", "grateful",
    "great", "grinning", "groggy", "grouchy", "growing", "growling", "grownup", "grubby", "grumpy",
    "guessing", "gurgling", "gushing", "gutsy", "handsome", "handy", "happy", "hard", "hardy", "harmless",
    "hasty", "healthy", "hearty", "heavenly", "heavy", "hefty", "helpful", "helping", "heroic", "high",
    "hiking", "holding", "hollow", "honest", "honking", "hooting", "hopeful", "hopping", "hot", "hovering",
    "howling", "huge", "huggable", "hugging", "hulking", "humble", "humming", "hungry", "hurrying", "hushed",
    "husky", "ideal", "idle", "instant", "jaunty", "jazzy", "jiggling", "jiggly", "jingling", "jittery",
    "jogging", "jolly", "jovial", "joyful", "joyous", "jubilant", "juicy", "jumbo", "jumping", "jumpy",
    "just", "keen", "kind", "kindly", "kneeling", "knocking", "knowing", "laidback", "lanky", "large",
    "laughing", "lazy", "lean", "leaping", "learning", "lifting", "likable", "little", "lively", "lone",
    "long", "loud", "lovable", "lovely", "loving", "low", "loyal", "lucky", "lukewarm", "lush", "magic",
    "main", "majestic", "making", "marching", "marvelous", "massive", "masterful", "mature", "meek",
    "mellow", "mending", "meowing", "merry", "messy", "mighty", "mild", "mindful", "mini", "mixing",
    "modern", "modest", "moody", "mooing", "mopping", "mowing", "muffled", "muggy", "mumbling", "munching",
    "murky", "muscular", "muttering", "napping", "narrow", "near", "neat", "neighing", "nervous", "new",
    "newborn", "nibbling", "nice", "nifty", "nimble", "nippy", "noble", "noisy", "normal", "nosy", "novel",
    "nutty", "odd", "oinking", "old", "olden", "outgoing", "oval", "pacing", "packed", "packing", "paddling",
    "painting", "pale", "pally", "partial", "patient", "patting", "peaceful", "peckish", "peppery", "peppy",
    "perfect", "perky", "petite", "petting", "picky", "piling", "pinging", "placid", "plain", "planting",
    "playful", "playing", "pleasant", "pleased", "plentiful", "plucky", "plump", "plunging", "pointing",
    "pointy", "polite", "popping", "portly", "posh", "pouring", "pouty", "powerful", "prancing", "precise",
    "premium", "pretty", "prime", "prompt", "proper", "proud", "pudgy", "purring", "quacking", "quick",
    "quiet", "quirky", "racing", "radiant", "raining", "raking", "rambling", "random", "rapid", "rare",
    "rattling", "raw", "reaching", "reading", "ready", "real", "recent", "refined", "regal", "relaxed",
    "reliable", "restful", "resting", "restless", "retro", "rich", "riding", "ringing", "ripe", "ripening",
    "rippling", "rising", "ritzy", "roaming", "roaring", "roasting", "robust", "rocking", "rolling", "roomy",
    "round", "roving", "rowing", "rugged", "running", "rushing", "rustling", "sad", "sailing", "salty",
    "sassy", "sated", "savory", "savvy", "scaling", "scorching", "scrawny", "scrubbing", "scurrying",
    "seamless", "serene", "sewing", "shady", "shallow", "sharing", "sharp", "sheepish", "shining", "shiny",
    "shopping", "short", "shouting", "shrewd", "shuffling", "shy", "silent", "silly", "simple", "sincere",
    "singing", "single", "sinking", "sipping", "sitting", "sizzling", "skating", "skiing", "skilled",
    "skillful", "skinny", "skipping", "sledding", "sleeping", "sleepy", "slender", "slicing", "sliding",
    "slim", "sloshing", "slow", "sluggish", "sly", "small", "smart", "smiling", "snacking", "snapping",
    "snappy", "snazzy", "sneaking", "sneaky", "snoozing", "snoring", "snug", "soaring", "sociable", "sole",
    "solid", "soothing", "sorting", "sour", "spacious", "spare", "sparkling", "special", "speeding",
    "speedy", "spelling", "spicy", "spiffy", "spinning", "spirited", "splashing", "splendid", "spotless",
    "springing", "sprinting", "sprouting", "spry", "spunky", "square", "squat", "squawking", "squeaky",
    "stable", "stacking", "stale", "standing", "stately", "staunch", "steadfast", "steady", "stealthy",
    "steaming", "stellar", "stirring", "stocky", "stomping", "stout", "straight", "strange", "streaming",
    "striding", "stroking", "strolling", "strong", "strumming", "strutting", "stubby", "stuffed", "stunning",
    "sturdy", "stylish", "sudden", "sulky", "sunlit", "super", "superb", "surfing", "swanky", "swaying",
    "sweeping", "sweet", "swell", "swift", "swimming", "swinging", "swirling", "swishing", "swooping",
    "tactful", "talented", "talkative", "talking", "tall", "tangy", "tapping", "tasteless", "tasty",
    "teaching", "teensy", "teeny", "tender", "tense", "tepid", "terrific", "testy", "thankful", "thick",
    "thin", "thinking", "thirsty", "thorough", "thrilled", "thumping", "tickled", "tidy", "tilting",
    "timeless", "timid", "tinkling", "tiny", "tiptoeing", "tired", "tireless", "toasty", "tolling",
    "tooting", "top", "total", "tough", "towering", "tranquil", "trekking", "trendy", "trickling", "tricky",
    "trilling", "triple", "trotting", "true", "trusty", "truthful", "tubby", "tumbling", "tweeting",
    "twinkly", "twirling", "twisty", "tying", "unique", "upbeat", "useful", "usual", "vast", "vaulting",
    "vintage", "vivid", "wacky", "waddling", "wading", "waking", "walking", "wandering", "warm", "washing",
    "watering", "waving", "wavy", "weak", "weary", "weaving", "wee", "weird", "wet", "whirling", "whirring",
    "whisking", "whispery", "whistling", "whizzing", "whole", "wide", "wiggling", "willing", "wilting",
    "winding", "winking", "wiping", "wise", "witty", "wobbling", "wobbly", "wonderful", "wondering", "woozy",
    "worthy", "wrapping", "writing", "yapping", "yawning", "young", "youthful", "yummy", "zany", "zesty",
    "zigzag", "zingy", "zipping", "zippy", "zooming"
};

// The second word of an id. The length is not a power of two, so the index comes from scaling a
// state and not from taking its top bits. Adding a word therefore moves choices across the whole
// table, not just at its end: a state halfway through its range picks index 185 of 371 words, but
// 186 of 372.
const char* const colours[] = {
    "aged", "airy", "amber", "angora", "antique", "apricot", "aqua", "ashen", "ashy", "asphalt", "azure",
    "baggy", "balmy", "banded", "beaded", "beige", "black", "bleached", "blotchy", "blue", "blush",
    "blustery", "braided", "brass", "brassy", "breezy", "brick", "bristly", "brittle", "bronze", "bronzed",
    "brown", "brushed", "bubbly", "buffed", "bumpy", "burgundy", "burlap", "burnished", "buttery", "calico",
    "canvas", "caramel", "cardboard", "carved", "cashmere", "cement", "ceramic", "chalky", "charcoal",
    "checked", "checkered", "chestnut", "chewy", "chiffon", "chipped", "chrome", "cinnamon", "clay",
    "cloudy", "coarse", "cobalt", "cobbled", "cocoa", "concrete", "copper", "coppery", "coral", "corduroy",
    "cork", "cotton", "cottony", "cracked", "crackly", "cream", "creamy", "creased", "crimson", "crinkly",
    "crispy", "crochet", "crumbly", "crumpled", "crusty", "crystal", "cyan", "damp", "dappled", "denim",
    "dented", "dewy", "dimpled", "dotted", "dotty", "doughy", "dove", "downy", "drizzly", "dusty", "earthy",
    "ebony", "elastic", "embossed", "emerald", "engraved", "etched", "faded", "feathery", "felt", "flaky",
    "flannel", "flecked", "fleece", "fleecy", "floppy", "floral", "fluffy", "foam", "foamy", "foggy",
    "folded", "frayed", "freckled", "frilly", "fringed", "frosted", "frosty", "frothy", "frozen", "fuchsia",
    "furry", "fuzzy", "ginger", "gingham", "glass", "glassy", "glazed", "glossy", "gluey", "gold", "golden",
    "gooey", "grained", "grainy", "granite", "grassy", "gravelly", "gray", "greasy", "green", "grey",
    "gritty", "grooved", "gummy", "gusty", "hazel", "hazy", "honeyed", "humid", "icy", "indigo", "inky",
    "iron", "ivory", "jade", "jagged", "jersey", "khaki", "knit", "knitted", "knobbly", "knotted", "lace",
    "lacquered", "lacy", "lavender", "leafy", "leather", "leathery", "lemony", "lilac", "linen", "lumpy",
    "magenta", "marbled", "maroon", "matte", "mauve", "mesh", "metal", "metallic", "midnight", "milky",
    "mint", "minty", "mirrored", "misty", "mohair", "moist", "mossy", "mottled", "muddy", "mushy", "mustard",
    "muted", "navy", "netted", "notched", "nylon", "oiled", "oily", "olive", "onyx", "orange", "overcast",
    "padded", "paisley", "paper", "papery", "pastel", "patchy", "peach", "peachy", "pearl", "pebbled",
    "pebbly", "peeling", "pewter", "pink", "pistachio", "pitted", "plaid", "plaster", "plastic", "platinum",
    "pleated", "plum", "plush", "plushy", "pocked", "polished", "powder", "powdery", "prickly", "puffy",
    "purple", "quilted", "ragged", "rainy", "red", "ribbed", "ridged", "rippled", "rocky", "rosy", "rough",
    "royal", "rubber", "rubbery", "ruby", "ruffled", "rust", "rustic", "sage", "saggy", "salmon", "sand",
    "sandy", "sapphire", "satin", "satiny", "scarlet", "scratchy", "scuffed", "seafoam", "sepia", "shaded",
    "shadowy", "shimmery", "sienna", "silk", "silken", "silky", "silver", "silvery", "slate", "sleek",
    "slick", "slippery", "slushy", "smoky", "smooth", "smudged", "snowy", "soft", "soggy", "sooty",
    "sparkly", "speckled", "spiky", "spongy", "spotted", "spotty", "springy", "squishy", "steamy", "steel",
    "steely", "sticky", "stiff", "stitched", "stone", "stony", "stormy", "straw", "streaked", "streaky",
    "stretchy", "striped", "stripey", "stucco", "studded", "suede", "sugary", "sunny", "supple", "swirled",
    "swirly", "syrupy", "tacky", "tan", "tartan", "taupe", "teal", "textured", "thorny", "tile", "tin",
    "tinted", "toffee", "turquoise", "tweed", "vanilla", "varnished", "veined", "velour", "velvet",
    "velvety", "vinyl", "violet", "walnut", "warped", "washed", "waxed", "waxen", "waxy", "weathered",
    "wheat", "white", "wicker", "windy", "wintry", "wispy", "wooden", "woody", "wool", "woolly", "worn",
    "woven", "wrinkly", "yellow"
};

// The third and the fourth word of an id both come from this table. It must hold exactly 1024
// words, because the index is the top 10 bits of a 48-bit state, which run from 0 to 1023: with
// fewer words the lookup could read past the end, and with more the extra ones could not be drawn.
// As in the other tables, the words may use only a to z, since isValidSessionId accepts no other
// letters.
const char* const nouns[] = {
    "accordion", "acorn", "airport", "alley", "alligator", "almond", "alpaca", "ambulance", "anchor",
    "ankle", "anklet", "ant", "antelope", "anthill", "apple", "apron", "aquarium", "arena", "armadillo",
    "armchair", "asparagus", "attic", "aurora", "avenue", "avocado", "backpack", "bacon", "badge", "badger",
    "bagel", "bagpipe", "bakery", "balcony", "ball", "balloon", "bamboo", "banana", "bangle", "banjo",
    "barn", "barnyard", "baseball", "basement", "basket", "bat", "bathrobe", "bathtub", "battery", "bay",
    "beach", "beagle", "bean", "beanbag", "beanie", "beanstalk", "bear", "beaver", "bed", "bee", "beehive",
    "beet", "beetle", "bell", "belt", "bench", "berry", "bicycle", "bike", "binder", "birch", "birdbath",
    "birdcage", "birdhouse", "biscuit", "bison", "blackbird", "blanket", "blender", "blimp", "blizzard",
    "blocks", "bloom", "blossom", "blouse", "bluebell", "blueberry", "bluebird", "bluejay", "boat", "bobcat",
    "bog", "bolt", "bonfire", "book", "bookcase", "bookmark", "bookshelf", "boot", "bottle", "boulder",
    "bowl", "bowtie", "bracelet", "brake", "branch", "bread", "breeze", "bridge", "briefcase", "broccoli",
    "brooch", "brook", "broom", "brownie", "brush", "bubble", "bucket", "buckle", "bud", "buffalo", "buggy",
    "bugle", "bulb", "bull", "bulldog", "bumblebee", "bun", "bungalow", "bunny", "burger", "burrito", "bus",
    "butter", "buttercup", "butterfly", "button", "cabbage", "cabin", "cabinet", "cactus", "cake",
    "calendar", "calf", "camel", "camera", "campfire", "campsite", "canary", "candle", "candy", "canoe",
    "canyon", "cap", "cape", "car", "caravan", "cardigan", "cardinal", "cards", "carpet", "carriage",
    "carrot", "cart", "cash", "cashew", "castle", "cat", "catfish", "cave", "cavern", "cedar", "ceiling",
    "celery", "cello", "centipede", "cereal", "chair", "chalk", "chameleon", "charger", "checkers", "cheek",
    "cheese", "cheetah", "cherry", "chest", "chick", "chicken", "chimney", "chimp", "chin", "chipmunk",
    "chisel", "chocolate", "cider", "cinema", "city", "clam", "clamp", "clarinet", "cliff", "clipboard",
    "clock", "closet", "cloud", "clover", "clownfish", "coast", "coaster", "coat", "cobweb", "coconut",
    "cod", "coffee", "coin", "coleslaw", "collar", "collie", "colt", "comb", "comet", "compass", "confetti",
    "cookie", "corgi", "corn", "cornbread", "cornfield", "cornflake", "cosmos", "cottage", "couch", "cougar",
    "courtyard", "cove", "cow", "cowbell", "coyote", "crab", "cracker", "cranberry", "crane", "crayon",
    "creek", "cricket", "crocodile", "croissant", "crow", "crown", "crumpet", "cub", "cucumber", "cup",
    "cupboard", "cupcake", "curtain", "cushion", "cutlery", "cymbal", "daffodil", "daisy", "dandelion",
    "dartboard", "dawn", "deer", "desert", "desk", "dewdrop", "diamond", "dice", "dimple", "dinghy", "dingo",
    "dinosaur", "dirt", "dish", "dock", "doe", "dog", "doghouse", "doll", "dollhouse", "dolphin", "domino",
    "donkey", "donut", "door", "doorbell", "doorknob", "doormat", "doorstep", "doorway", "dragonfly",
    "drawer", "dress", "dresser", "driftwood", "drill", "driveway", "drizzle", "drum", "duck", "duckling",
    "dumpling", "dune", "dusk", "dustpan", "duvet", "eagle", "earring", "earthworm", "easel", "eclipse",
    "eel", "eggplant", "elbow", "elephant", "elk", "elm", "engine", "envelope", "eraser", "eyebrow",
    "falcon", "fan", "farm", "faucet", "fawn", "feather", "fence", "fern", "ferret", "ferry", "fiddle",
    "field", "fig", "finch", "finger", "fir", "firefly", "fish", "fishbowl", "flamingo", "flapjack", "flask",
    "flatbread", "flea", "floor", "flower", "flowerbed", "flowerpot", "flute", "foal", "fog", "folder",
    "football", "footstool", "forest", "fork", "forklift", "fountain", "fox", "freckle", "freezer", "fridge",
    "fries", "frog", "frost", "fudge", "galaxy", "gale", "garage", "garden", "garlic", "gate", "gazebo",
    "gazelle", "gear", "gecko", "gem", "gerbil", "giraffe", "glacier", "glade", "glasses", "glider", "glove",
    "glue", "gnat", "goat", "goggles", "goldfish", "gondola", "gong", "goose", "gorge", "gorilla", "gosling",
    "grape", "grater", "gravy", "grove", "grub", "guitar", "gumball", "gumdrop", "guppy", "gust", "hail",
    "hairbrush", "hairclip", "hairpin", "hallway", "hammer", "hammock", "hamster", "handbag", "harbor",
    "hare", "harmonica", "harp", "hat", "hawk", "haystack", "hazelnut", "headset", "heater", "hedgehog",
    "hen", "henhouse", "highway", "hill", "hilltop", "hinge", "hippo", "honey", "honeycomb", "hoodie",
    "hoop", "hornet", "horse", "hose", "hotdog", "hotel", "hound", "hourglass", "house", "houseboat",
    "hurricane", "hut", "ice", "iceberg", "icicle", "igloo", "iguana", "island", "ivy", "jacket", "jaguar",
    "jam", "jar", "jay", "jeans", "jeep", "jelly", "jellybean", "jellyfish", "jet", "jewel", "jigsaw",
    "joystick", "jug", "juice", "jumprope", "jungle", "kale", "kangaroo", "kayak", "kazoo", "kettle", "key",
    "keyboard", "keychain", "keyhole", "keyring", "kite", "kitten", "kiwi", "knee", "knife", "knuckle",
    "koala", "ladder", "ladle", "ladybird", "ladybug", "lagoon", "lake", "lamb", "lamp", "lamppost", "lane",
    "lantern", "laptop", "latch", "latte", "leaf", "leek", "lemon", "lemonade", "leopard", "letter",
    "lettuce", "library", "lighter", "lightning", "lily", "lime", "lion", "lizard", "llama", "loaf",
    "lobster", "lock", "locket", "lollipop", "lunchbox", "lynx", "mailbox", "mallet", "mango", "mansion",
    "map", "maple", "maraca", "marble", "mare", "marigold", "marker", "market", "marsh", "mask", "mast",
    "match", "matchbox", "mattress", "meadow", "meatball", "meatloaf", "medal", "meerkat", "melon", "meteor",
    "microwave", "milk", "milkshake", "minivan", "minnow", "mirror", "mitten", "mixer", "mocha", "mole",
    "monitor", "monkey", "monorail", "monument", "moon", "moonbeam", "moonlight", "moose", "mop", "moped",
    "mosquito", "moss", "moth", "motor", "motorbike", "mountain", "mouse", "mud", "muffin", "mug", "mule",
    "museum", "mushroom", "naan", "nail", "napkin", "necklace", "newt", "noodle", "notebook", "notepad",
    "nugget", "oak", "oar", "oasis", "oat", "oatmeal", "ocean", "octopus", "omelet", "onion", "orangutan",
    "organ", "ostrich", "otter", "oven", "overalls", "owl", "oyster", "paddle", "paint", "paintbox",
    "pajamas", "palace", "palette", "palm", "pan", "pancake", "panda", "pansy", "panther", "pants",
    "paperclip", "parachute", "park", "parrot", "passport", "pasta", "path", "pea", "peacock", "peak",
    "peanut", "peapod", "pear", "pebble", "pecan", "pedal", "pelican", "pencil", "pendant", "penguin",
    "pepper", "petal", "phone", "piano", "pickle", "pie", "pier", "pig", "pigeon", "piglet", "pigtail",
    "pillow", "pine", "pineapple", "pinecone", "pinwheel", "pita", "pitcher", "pizza", "placemat", "plane",
    "planet", "plate", "plateau", "platter", "platypus", "playhouse", "pliers", "plug", "pocket", "poncho",
    "pond", "pony", "ponytail", "poodle", "pool", "popcorn", "poppy", "porch", "porcupine", "porridge",
    "possum", "postbox", "postcard", "pot", "potato", "prairie", "pretzel", "printer", "pudding", "puddle",
    "pug", "puma", "pumpkin", "puppy", "purse", "puzzle", "pyramid", "quilt", "rabbit", "raccoon", "racket",
    "radio", "radish", "raft", "railing", "rain", "rainbow", "raincloud", "raincoat", "raindrop", "raisin",
    "rake", "ram", "ranch", "rapids", "raspberry", "rattle", "raven", "razor", "record", "redwood", "reed",
    "reindeer", "remote", "rhino", "ribbon", "rice", "ridge", "ring", "river", "road", "robe", "robin",
    "robot", "rock", "rocket", "rockpool", "roll", "roof", "rooftop", "rooster", "root", "rose", "rowboat",
    "rucksack", "rudder", "rug", "ruler", "sail", "sailboat", "salad", "sandal", "sandbank", "sandbox",
    "sandwich", "satchel", "saucepan", "saucer", "sausage", "saw", "saxophone", "scarecrow", "scarf",
    "school", "scissors", "scone", "scooter", "screw", "sea", "seabird", "seagull", "seahorse", "seal",
    "seashell", "seashore", "seaside", "seaweed", "sedan", "seed", "seesaw", "shark", "sharpener", "shed",
    "sheep", "shelf", "shell", "ship", "shirt", "shoe", "shoebox", "shoelace", "shore", "shortcake",
    "shorts", "shovel", "shower", "shrimp", "sidecar", "sidewalk", "sieve", "signpost", "silo", "sink",
    "skates", "skirt", "skunk", "sky", "sled", "sleet", "sleeve", "sleigh", "slide", "slipper", "sloth",
    "slug", "smoothie", "snail", "snake", "sneaker", "snow", "snowball", "snowdrift", "snowflake", "snowman",
    "soap", "sock", "socket", "soda", "sofa", "softball", "songbird", "soup", "spaceship", "spade",
    "spaghetti", "spaniel", "sparrow", "spatula", "speaker", "speedboat", "spider", "spinach", "spinner",
    "sponge", "spoon", "spring", "sprinkler", "sprout", "spruce", "squash", "squid", "squirrel", "stadium",
    "stag", "stairs", "stairway", "stallion", "stamp", "stapler", "star", "stardust", "starfish",
    "starlight", "station", "statue", "sticker", "stingray", "stool", "stopwatch", "stork", "storm", "stove",
    "stream", "street", "stroller", "submarine", "sugar", "suitcase", "summit", "sun", "sunbeam", "sundae",
    "sundial", "sunflower", "sunhat", "sunrise", "sunset", "sunshine", "swamp", "swan", "sweater", "swing",
    "switch", "swordfish", "syrup", "tabby", "table", "tablet", "taco", "tadpole", "tangerine", "tape",
    "tart", "taxi", "tea", "teabag", "teacup", "teakettle", "teapot", "teaspoon", "teddy", "teepee", "tent",
    "terrier", "textbook", "theater", "thicket", "thimble", "thumb", "thunder", "tiara", "ticket", "tide",
    "tiger", "tire", "toad", "toadstool", "toast", "toaster", "token", "tomato", "tomcat", "toolbox",
    "toolkit", "torch", "tornado", "tortoise", "toucan", "towel", "tower", "town", "toy", "tractor", "train",
    "tram", "tray", "treasure", "tree", "treehouse", "treetop", "triangle", "tricycle", "trolley",
    "trombone", "trophy", "trout", "trowel", "truck", "trumpet", "tuba", "tugboat", "tulip", "tumbler",
    "tuna", "tunnel", "turkey", "turnip", "turtle", "tuxedo", "twig", "twilight", "ukulele", "umbrella",
    "unicycle", "valley", "van", "vest", "village", "vine", "violin", "volcano", "waffle", "wagon", "wall",
    "wallet", "walrus", "wardrobe", "wasp", "watch", "waterfall", "watermill", "wave", "whale", "wheel",
    "whirlpool", "whisk", "whisker", "whistle", "willow", "wind", "windchime", "windmill", "window", "wire",
    "wolf", "woods", "worm", "wrap", "wrench", "wrist", "wristband", "xylophone", "yacht", "yogurt", "zebra",
    "zipper", "zoo", "zucchini"
};

// Pins the table lengths at compile time. The noun count is needed for memory safety, as its index
// is a bare 10-bit value. The other two lengths enter the scaling, so a different length would
// still run but would give other ids for the same UUID. The check also catches a comma lost
// between two words, since C++ joins adjacent string literals and the table would become one entry
// shorter. It can't notice a reordering or a replaced word, which change ids just as much.
static_assert (std::size (adjectives) == 811 && std::size (colours) == 371 && std::size (nouns) == 1024);

/** One step of the 48-bit linear congruential generator the ids are drawn with. */
constexpr uint64_t nextState (uint64_t state) noexcept
{
    // The product may exceed 64 bits, which is harmless: unsigned arithmetic wraps modulo 2^64,
    // and the mask then keeps the low 48 bits, which the wrap leaves correct. For the same reason
    // only the low 48 bits of the argument affect the result, so a full 64-bit seed may be passed
    // in without masking it first. The added constant keeps zero from being a fixed point: state 0
    // gives 11, and 11 gives 277363943098.
    return (state * 0x5DEECE66Dull + 0xBull) & ((1ull << 48) - 1);
}

/** An index below count from the upper 32 bits of a 48-bit state. */
constexpr size_t scaledIndex (uint64_t state, uint64_t count) noexcept
{
    // Treats the upper 32 bits as a fraction of 2^32 and multiplies it by count, which avoids a
    // modulo and uses the high bits of the state, as the low bits of such a generator repeat with
    // short periods. The state must be below 2^48, so that the shifted value fits in 32 bits and
    // the result stays below count. With upper bits 0x80000000 and count 811 the result is 405;
    // with all of them set it is 810, the last index. The product can't overflow while count
    // itself fits in 32 bits.
    return (size_t) (((state >> 16) * count) >> 32);
}
} // namespace

// Works without randomness of its own, so that a given UUID can be replayed. As an example, a UUID
// whose first eight bytes equal its last eight folds to seed 0. The four states are then 11,
// 277363943098, 11718085204285 and 49720483695876, which pick adjective 0, colour 0, noun 42 and
// noun 180: "able-aged-basement-checkers". The tables allow 811 x 371 x 1024 x 1024 combinations,
// about 315 billion, far fewer than there are UUIDs, so different UUIDs can share an id and the
// caller can't get the UUID back from it.
std::string sessionNameFromUuid (const std::array<uint8_t, 16>& uuid)
{
    // Has to start at zero, because the loop shifts earlier bytes up and ORs the next one in below
    // them. After eight rounds of eight bits the 64 bits are exactly filled and nothing has been
    // shifted out.
    uint64_t seed = 0;
    // Byte i is XORed with byte i + 8, and the first pair ends up in the top bits. The generator
    // keeps only 48 bits, so the pairs 0 with 8 and 1 with 9 drop out of the id, and the six pairs
    // from 2 with 10 to 7 with 15 decide it. The version digit that a random UUID carries in byte
    // 6 is mixed with byte 14, so it does not leave fixed bits in the seed. The order of the bytes
    // matters: reading them the other way round would give other ids.
    for (size_t i = 0; i < 8; ++i)
        seed = (seed << 8) | (uint64_t) (uuid[i] ^ uuid[i + 8]);

    // The seed itself picks no word; the first step already mixes it and brings it down to 48
    // bits, which both ways of taking an index rely on. Each later state is computed from the one
    // before it, so the four steps must stay in this order, and an extra or missing step would
    // change the words that follow it.
    const auto s1 = nextState (seed);
    const auto s2 = nextState (s1);
    const auto s3 = nextState (s2);
    const auto s4 = nextState (s3);

    // Each position has its own state, so s1 to s4 must stay matched to adjective, colour, first
    // noun and second noun. The nouns use a plain shift by 38, which leaves 10 of the 48 bits and
    // equals scaledIndex with a count of 1024: state 11718085204285 gives 42 either way. Nothing
    // prevents both draws from landing on the same noun. The first word is wrapped in std::string
    // because two plain character pointers can't be joined with +. The hyphens are the only
    // separators, so the result passes isValidSessionId as long as the words keep to its letters
    // and length.
    return std::string (adjectives[scaledIndex (s1, std::size (adjectives))]) + "-" + colours[scaledIndex (s2, std::size (colours))] + "-"
           + nouns[s3 >> 38] + "-" + nouns[s4 >> 38];
}

// Draws the randomness once, from a new UUID, and leaves the choice of words to
// sessionNameFromUuid. No list of ids in use is consulted, so a caller that needs an id to be
// unused has to check that itself.
std::string makeRandomSessionName()
{
    // The default constructor of juce::Uuid makes a new random UUID, so this declaration alone is
    // the source of randomness. A UUID built from a string or from raw bytes here would make the
    // id repeat.
    const juce::Uuid uuid;
    std::array<uint8_t, 16> bytes {};
    // juce::Uuid hands out a pointer to its 16 raw bytes and not a sized container, so the length
    // is given by hand and must match the size of the array. The bytes are copied in their stored
    // order, which the folding depends on.
    std::copy (uuid.getRawData(), uuid.getRawData() + 16, bytes.begin());
    return sessionNameFromUuid (bytes);
}

// Checks the form only, in one pass over the bytes. The number of words is not checked, nor
// whether they occur in the tables, so "a" and "hello-world" pass although makeRandomSessionName
// would not produce them. Ids made before a change to the tables therefore remain valid too. A
// generated id has three hyphens, so four words of up to 15 letters give at most 63 characters and
// fit the limit of 64; longer words in the tables could break that.
bool isValidSessionId (const std::string& text)
{
    // The test for an empty text must come first, since front() and back() may not be called on an
    // empty string. The length is checked before the loop, which bounds the work for very long
    // input. The hyphens at both ends are handled here because the loop only compares neighbours:
    // it would accept "-able" and "able-".
    if (text.empty() || text.size() > 64 || text.front() == '-' || text.back() == '-')
        return false;

    // Zero stands for "no character yet". It differs from '-', so the first character can't be
    // mistaken for the second half of a double hyphen.
    char previous = 0;

    for (const char c : text)
    {
        // Comparing against the range a to z directly keeps the result independent of the locale,
        // unlike the character functions of the C library. Bytes of non-ASCII text fall outside
        // the range whether char is signed or not, and so does a zero byte inside the string. The
        // second half rejects empty words: in "able--aged" the first hyphen passes, as it follows
        // 'e', and the second fails, as it follows a hyphen.
        if (! ((c >= 'a' && c <= 'z') || c == '-') || (c == '-' && previous == '-'))
            return false;
        // Must come after the test, which needs the character before this one; updated earlier,
        // each hyphen would be compared with itself and "able-aged" would be rejected.
        previous = c;
    }

    return true;
}
} // namespace gantrook::rewrite
